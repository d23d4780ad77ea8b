// A CSV file's header and its time column, for the chart's labels only: the
// prices themselves are read by hann-smooth's reader (csv.mjs).

// The records of a CSV text as hann-smooth splits them (quotes, LF, CR LF or
// CR, empty lines dropped), each as its fields' text; only the first `fields`
// fields of each record are kept.
export function records(text, fields) {
  const rows = [];
  let row = [], field = "", quoted = false, i = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  const endField = () => { if (row.length < fields) row.push(field); field = ""; };
  const endRow = () => { endField(); if (row.length > 1 || row[0] !== "") rows.push(row); row = []; };
  for (; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') { field += '"'; ++i; } else quoted = false;
      } else if (row.length < fields) field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") endField();
    else if (c === "\n" || c === "\r") {
      endRow();
      if (c === "\r" && text[i + 1] === "\n") ++i;
    } else if (row.length < fields) field += c;
  }
  if (field !== "" || row.length) endRow();
  return rows;
}

/** The column names of a CSV file (its first record). */
export function headerOf(bytes) {
  const text = new TextDecoder().decode(bytes.subarray(0, 65536));
  return records(text.split(/\r\n|\n|\r/)[0] ?? "", Infinity)[0] ?? [];
}

const digit = (text, i) => text.charCodeAt(i) - 48;
const number = (text, from, to) => {
  let value = 0;
  for (let i = from; i < to; ++i) {
    const d = digit(text, i);
    if (d < 0 || d > 9) return NaN;
    value = value * 10 + d;
  }
  return value;
};

// Seconds since 1970 for a date or time cell: YYYY-MM-DD[ HH:MM[:SS]] by
// hand (a million rows of them), the rest by Date.parse.
export function seconds(text) {
  if (text.length >= 10 && text[4] === "-" && text[7] === "-") {
    const day = Date.UTC(number(text, 0, 4), number(text, 5, 7) - 1, number(text, 8, 10)) / 1000;
    if (text.length === 10) return day;
    if ((text[10] === " " || text[10] === "T") && text[13] === ":" && (text.length === 16 || (text.length === 19 && text[16] === ":"))) {
      return day + number(text, 11, 13) * 3600 + number(text, 14, 16) * 60 + (text.length === 19 ? number(text, 17, 19) : 0);
    }
  }
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? NaN : parsed / 1000;
}

// The first field of each record after the header: by lines where the text
// has no quotes (the fast path for a large file), else by records().
function firstFields(text) {
  if (text.includes('"')) return records(text, 1).slice(1).map((row) => row[0]);
  const cells = [];
  let start = text.charCodeAt(0) === 0xfeff ? 1 : 0, header = true;
  while (start < text.length) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end);
    for (const part of line.includes("\r") ? line.split("\r") : [line]) {
      if (part === "") continue;
      if (header) header = false;
      else cells.push(part.slice(0, part.indexOf(",") >>> 0));
    }
    start = end + 1;
  }
  return cells;
}

/**
 * The times of the first column, one a row, in seconds, where it is a date
 * or time column in order; else null.
 */
export function timeColumn(bytes) {
  const cells = firstFields(new TextDecoder().decode(bytes));
  if (cells.length === 0 || !/[-:/]/.test(cells[0])) return null;  // digits alone are not a date
  const x = new Float64Array(cells.length);
  for (let i = 0; i < cells.length; ++i) {
    x[i] = seconds(cells[i]);
    if (!(x[i] >= (i ? x[i - 1] : -Infinity))) return null;  // unparsed or out of order
  }
  return x;
}
