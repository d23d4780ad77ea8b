// A CSV file's layout for the chart: its separator and decimal mark, its
// header and its symbols. The prices and the times are read by hann-smooth's
// reader (csv.mjs, times.mjs); this only labels and orders them.

// The records of a CSV text as hann-smooth splits them (quotes, LF, CR LF or
// CR, empty lines dropped), each as its fields' text; only the first `fields`
// fields of each record are kept. `lines` (if given) gets each record's line.
export function records(text, fields, delimiter = ",", lines = null) {
  const rows = [];
  let row = [], field = "", quoted = false, i = text.charCodeAt(0) === 0xfeff ? 1 : 0, line = 1, start = 1;
  const endField = () => { if (row.length < fields) row.push(field); field = ""; };
  const endRow = () => {
    endField();
    if (row.length > 1 || row[0] !== "") { rows.push(row); lines?.push(start); }
    row = [];
  };
  for (; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') { field += '"'; ++i; } else quoted = false;
      } else {
        if (row.length < fields) field += c;
        if (c === "\n" || (c === "\r" && text[i + 1] !== "\n")) ++line;
      }
    } else if (c === '"' && field === "") quoted = true;
    else if (c === delimiter) endField();
    else if (c === "\n" || c === "\r") {
      endRow();
      if (c === "\r" && text[i + 1] === "\n") ++i;
      start = ++line;
    } else if (row.length < fields) field += c;
  }
  if (field !== "" || row.length) endRow();
  return rows;
}

// Numbers with thousands separators (or a currency sign), for either mark.
const GROUPED = {
  ".": /^[-+]?[$€£]?[-+]?(\d{1,3}(,\d{3})+(\.\d*)?|\d+(\.\d*)?)$/,
  ",": /^[-+]?[$€£]?[-+]?(\d{1,3}(\.\d{3})+(,\d*)?|\d+(,\d*)?)$/,
};
const CURRENCY = /^[-+]?[$€£]/;

/**
 * The separator, decimal mark and thousands separator of a CSV file, from
 * its first lines: {delimiter, decimal, thousands}. A header that splits into
 * more fields on ';' (or a tab) than on ',' has that separator; with a
 * separator other than ',', values such as 1234,5 or 15.472,71 have a
 * decimal comma. A thousands separator (null for none) is where a value
 * leaves no doubt: "3,516.10" with the point, 15.472,71 with the comma, or a
 * leading $, € or £.
 */
export function sniff(bytes) {
  const text = new TextDecoder().decode(bytes.subarray(0, 65536));
  const lines = text.split(/\r\n|\n|\r/).filter((line) => line !== "").slice(0, 50);
  const header = lines[0] ?? "";
  let delimiter = ",", most = records(header, Infinity, ",")[0]?.length ?? 0;
  for (const other of [";", "\t"]) {
    const count = records(header, Infinity, other)[0]?.length ?? 0;
    if (count > most) { delimiter = other; most = count; }
  }
  const cells = records(lines.slice(1).join("\n"), Infinity, delimiter).flat().map((cell) => cell.trim());
  let decimal = ".";
  if (delimiter !== ",") {
    const comma = cells.some((cell) => /^[-+]?\d+,\d+$/.test(cell) || /^[-+]?[$€£]?\d{1,3}(\.\d{3})+,\d+$/.test(cell));
    if (comma && !cells.some((cell) => /^[-+]?\d*\.\d+$/.test(cell) && !/^\d{1,3}(\.\d{3})+$/.test(cell))) decimal = ",";
  }
  const separator = decimal === "." ? "," : ".";
  const grouped = cells.some((cell) => GROUPED[decimal].test(cell) && (cell.includes(separator) || CURRENCY.test(cell)) &&
    /\d/.test(cell));
  return { delimiter, decimal, thousands: grouped ? separator : null };
}

/** The column names of a CSV file (its first record). */
export function headerOf(bytes, delimiter = ",") {
  const text = new TextDecoder().decode(bytes.subarray(0, 65536));
  return records(text.split(/\r\n|\n|\r/)[0] ?? "", Infinity, delimiter)[0] ?? [];
}

// The cells of the fields `wanted` of each record after the header, and
// each record's line: by lines where the text has no quotes (the fast path
// for a large file), else by records().
function columns(text, delimiter, wanted) {
  const width = Math.max(...wanted) + 1;
  const cells = wanted.map(() => []);
  const lines = [];
  if (text.includes('"')) {
    const rows = records(text, width, delimiter, lines);
    lines.shift();
    rows.slice(1).forEach((row) => wanted.forEach((w, k) => cells[k].push(row[w] ?? "")));
    return { cells, lines };
  }
  const all = (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text).split(/\r\n|\n|\r/);
  let header = true;
  for (let n = 0; n < all.length; ++n) {
    const part = all[n];
    if (part === "") continue;
    if (header) { header = false; continue; }
    lines.push(n + 1);
    if (width === 1) cells[0].push(part.slice(0, part.indexOf(delimiter) >>> 0));
    else {
      const fields = part.split(delimiter, width);
      wanted.forEach((w, k) => cells[k].push(fields[w] ?? ""));
    }
  }
  return { cells, lines };
}

// Whether a cell is text that names something (for the symbol columns):
// not a number, a percentage, an amount, a date or a time, nor a missing value.
const MISSING = /^(null|na|n\/a|-|nan)$/i;
const NOT_A_NAME = /^[-+(]?[$€£¥]?[-+]?[\d.,:/ '’-]*\d[\d.,:/ '’-]*\)?\s*(%|[ap]m|[kmb])?$/i;
const isText = (cell) => {
  const text = cell.trim();
  return text !== "" && !MISSING.test(text) && !NOT_A_NAME.test(text);
};
// Whole numbers are symbols only under a column named for them (7203, 6758
// under Code); a column named like a symbol comes before an exchange or a currency.
const isCode = (cell) => /^\s*\d+\s*$/.test(cell);
const SYMBOL_NAME = /symbol|ticker|\bcode\b|isin|\bric\b|instrument|\bsecurity\b|\bsym\b/i;
const PLACE_NAME = /exchange|currency|\bccy\b|market|venue|\bmic\b|country|\bboard\b/i;
const rank = (column) => (SYMBOL_NAME.test(column) ? 0 : PLACE_NAME.test(column) ? 2 : 1);

/**
 * The layout of a CSV file: {header, lines, symbols}.
 * - lines: each record's line, after the header;
 * - symbols: the columns of names that repeat across rows, those named like
 *   a symbol first, [{column, keys, names}], keys a Uint32Array of each
 *   row's index into names. The columns `exclude` (the time's) are none.
 */
export function layout(bytes, { delimiter = ",", exclude = [] } = {}) {
  const text = new TextDecoder().decode(bytes);
  const header = headerOf(bytes, delimiter);
  // The columns of names, from the first rows; then only those columns of
  // every row.
  const sample = records(text.slice(0, 65536), Infinity, delimiter).slice(1, 201);
  const every = (j, test) => sample.length > 0 && sample.every((row) => test(row[j] ?? ""));
  const texts = header.map((_, j) => j).filter((j) => !exclude.includes(j) &&
    (every(j, isText) || (SYMBOL_NAME.test(header[j]) && every(j, (cell) => isText(cell) || isCode(cell)))));
  const wanted = texts.length > 0 ? texts : [0];
  const { cells: picked, lines } = columns(text, delimiter, wanted);
  const symbols = [];
  texts.forEach((j, k) => {
    const column_cells = picked[k];
    const ids = new Map();
    const keys = new Uint32Array(column_cells.length);
    for (let i = 0; i < column_cells.length; ++i) {
      let id = ids.get(column_cells[i]);
      if (id === undefined) ids.set(column_cells[i], (id = ids.size));
      keys[i] = id;
    }
    if (ids.size >= 2 && ids.size <= column_cells.length / 2) symbols.push({ column: header[j], keys, names: [...ids.keys()] });
  });
  symbols.sort((a, b) => rank(a.column) - rank(b.column));
  return { header, lines: Int32Array.from(lines), symbols };
}
