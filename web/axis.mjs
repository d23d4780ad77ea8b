// A CSV file's layout for the chart: its separator and decimal mark, its
// header, its time column and its symbols. The prices themselves are read by
// hann-smooth's reader (csv.mjs); this only labels and orders them.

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

/**
 * The separator and decimal mark of a CSV file, from its first lines:
 * {delimiter, decimal}. A header that splits into more fields on ';' (or a
 * tab) than on ',' has that separator; with a separator other than ',',
 * values such as 1234,5 have a decimal comma.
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
  let decimal = ".";
  if (delimiter !== ",") {
    const cells = records(lines.slice(1).join("\n"), Infinity, delimiter).flat();
    if (cells.some((cell) => /^\s*[-+]?\d+,\d+\s*$/.test(cell)) && !cells.some((cell) => /^\s*[-+]?\d*\.\d+\s*$/.test(cell))) {
      decimal = ",";
    }
  }
  return { delimiter, decimal };
}

/** The column names of a CSV file (its first record). */
export function headerOf(bytes, delimiter = ",") {
  const text = new TextDecoder().decode(bytes.subarray(0, 65536));
  return records(text.split(/\r\n|\n|\r/)[0] ?? "", Infinity, delimiter)[0] ?? [];
}

const digit = (text, i) => text.charCodeAt(i) - 48;
const number = (text, from, to) => {
  if (to > text.length) return NaN;
  let value = 0;
  for (let i = from; i < to; ++i) {
    const d = digit(text, i);
    if (d < 0 || d > 9) return NaN;
    value = value * 10 + d;
  }
  return value;
};
const DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const validDay = (y, m, d) => m >= 1 && m <= 12 && d >= 1 &&
  d <= (m === 2 && ((y % 4 === 0 && y % 100 !== 0) || y % 400 === 0) ? 29 : DAYS[m - 1]);

// "HH:MM[:SS[.fff]]" and a zone (Z, +HH:MM, -HHMM, +HH) from text[at]:
// [seconds of the day, the zone's offset in seconds or NaN for none], or null.
function clock(text, at) {
  if (at === text.length) return [0, NaN];
  if (text[at] !== " " && text[at] !== "T") return null;
  const h = number(text, at + 1, at + 3), m = number(text, at + 4, at + 6);
  if (text[at + 3] !== ":" || !(h <= 23) || !(m <= 59)) return null;
  let seconds = h * 3600 + m * 60, i = at + 6;
  if (text[i] === ":") {
    const s = number(text, i + 1, i + 3);
    if (!(s <= 60)) return null;
    seconds += s;
    i += 3;
    if (text[i] === "." || text[i] === ",") {
      const from = ++i;
      while (i < text.length && digit(text, i) >= 0 && digit(text, i) <= 9) ++i;
      if (i === from) return null;
      seconds += Number("0." + text.slice(from, i));
    }
  }
  if (i === text.length) return [seconds, NaN];
  if ((text[i] === "Z" || text[i] === "z") && i + 1 === text.length) return [seconds, 0];
  const zone = /^([+-])(\d\d)(?::?(\d\d))?$/.exec(text.slice(i));
  if (!zone || Number(zone[2]) > 23 || Number(zone[3] ?? 0) > 59) return null;
  return [seconds, (zone[1] === "-" ? -1 : 1) * (Number(zone[2]) * 3600 + Number(zone[3] ?? 0) * 60)];
}

// A date's day: ISO (YYYY-MM-DD), dotted (DD.MM.YYYY), or slashed with the
// order given ("dmy" or "mdy"); [seconds since 1970 at its midnight, the end of
// the date in the text] or null.
function day(text, slashes) {
  let y, m, d, end = 10;
  if (text[4] === "-" && text[7] === "-") [y, m, d] = [number(text, 0, 4), number(text, 5, 7), number(text, 8, 10)];
  else if (text[2] === "." && text[5] === ".") [d, m, y] = [number(text, 0, 2), number(text, 3, 5), number(text, 6, 10)];
  else {
    const slashed = /^(\d{1,2})\/(\d{1,2})\/(\d{4})/.exec(text);
    if (!slashed || !slashes) return null;
    const [a, b] = [Number(slashed[1]), Number(slashed[2])];
    [y, m, d] = slashes === "dmy" ? [Number(slashed[3]), b, a] : [Number(slashed[3]), a, b];
    end = slashed[0].length;
  }
  if (!validDay(y, m, d)) return null;
  return [Date.UTC(y, m - 1, d) / 1000, end];
}

/**
 * The time of a cell: {wall, offset}, wall the date and clock as written, in
 * seconds since 1970 as if they were UTC, and offset the zone's offset in
 * seconds (NaN where the cell names none); or null. `slashes` reads
 * D/M/YYYY ("dmy") or M/D/YYYY ("mdy").
 */
export function timeOf(text, slashes = null) {
  text = text.trim();
  const date = day(text, slashes);
  if (date) {
    const rest = clock(text, date[1]);
    return rest ? { wall: date[0] + rest[0], offset: rest[1] } : null;
  }
  if (!/[-:/]/.test(text) || /^[-+]?[\d.]+$/.test(text) || /^\d{1,2}\/\d{1,2}\/\d{4}/.test(text)) return null;
  const parsed = Date.parse(text);  // "Mar 4, 2024" and the like, which it reads as local time
  if (Number.isNaN(parsed)) return null;
  const local = new Date(parsed);
  return {
    wall: Date.UTC(local.getFullYear(), local.getMonth(), local.getDate(), local.getHours(), local.getMinutes(),
      local.getSeconds(), local.getMilliseconds()) / 1000,
    offset: NaN,
  };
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

// The times of the cells with the slashed order given, or null where any
// cell is not a time.
function timesOf(cells, slashes) {
  const wall = new Float64Array(cells.length), offset = new Float64Array(cells.length);
  let zoned = false;
  for (let i = 0; i < cells.length; ++i) {
    const time = timeOf(cells[i], slashes);
    if (!time) return null;
    wall[i] = time.wall;
    offset[i] = time.offset;
    zoned ||= !Number.isNaN(time.offset);
  }
  return { wall, offset: zoned ? offset : null };
}

const monotonic = (x) => {
  let up = true, down = true;
  for (let i = 1; i < x.length && (up || down); ++i) {
    up &&= x[i] >= x[i - 1];
    down &&= x[i] <= x[i - 1];
  }
  return up || down;
};

// Whether a cell is text that is not a number (for the symbol columns).
const isText = (cell) => cell.trim() !== "" && Number.isNaN(Number(cell.replace(",", "."))) &&
  !/^(null|na|n\/a|-|nan)$/i.test(cell.trim());

/**
 * The layout of a CSV file: {header, lines, time, symbols}.
 * - lines: each record's line, after the header;
 * - time: of the first column of dates or times (in the first rows), else null:
 *   {column, wall, offset, daily, format, ambiguous}, wall and offset as timeOf gives
 *   them (offset null when no cell names a zone); ambiguous where D/M/YYYY
 *   and M/D/YYYY both read the file (then `slashes` chooses, "dmy" by default);
 * - symbols: the columns of text that repeat across rows, [{column, keys, names}],
 *   keys a Uint32Array of each row's index into names.
 */
export function layout(bytes, { delimiter = ",", slashes = null } = {}) {
  const text = new TextDecoder().decode(bytes);
  const header = headerOf(bytes, delimiter);
  // The time column and the columns of text, from the first rows; then
  // only those columns of every row.
  const sample = records(text.slice(0, 65536), Infinity, delimiter).slice(1, 201);
  const every = (j, test) => sample.length > 0 && sample.every((row) => test(row[j] ?? ""));
  const looksLikeTime = (cell) => /[-:/.]/.test(cell) && Boolean(timeOf(cell, "dmy") || timeOf(cell, "mdy"));
  const found = header.findIndex((_, j) => every(j, looksLikeTime));
  const at = found >= 0 ? found : 0;
  const texts = header.map((_, j) => j).filter((j) => j !== at && every(j, isText));
  const wanted = [at, ...texts];
  const { cells: picked, lines } = columns(text, delimiter, wanted);
  const cells = [];
  wanted.forEach((j, k) => (cells[j] = picked[k]));
  let time = null;
  const first = cells[at] ?? [];
  if (first.length > 0 && /[-:/.]/.test(first[0])) {
    let ambiguous = false, format = slashes;
    if (/^\s*\d{1,2}\/\d{1,2}\/\d{4}/.test(first[0])) {
      const readings = ["dmy", "mdy"].map((order) => ({ order, times: timesOf(first, order) })).filter((r) => r.times);
      const ordered = readings.filter((r) => monotonic(r.times.wall));
      const chosen = ordered.length === 1 ? ordered : readings;
      ambiguous = chosen.length > 1;
      format = ambiguous ? (slashes ?? "dmy") : chosen[0]?.order ?? null;
    }
    const times = format || !/^\s*\d{1,2}\/\d{1,2}\/\d{4}/.test(first[0]) ? timesOf(first, format) : null;
    if (times) {
      const daily = times.wall.every((t) => t % 86400 === 0);
      time = { ...times, daily, format, ambiguous, column: header[at] };
    }
  }
  const symbols = [];
  header.forEach((column, j) => {
    if (j === at || !cells[j]) return;
    const column_cells = cells[j];
    const ids = new Map();
    const keys = new Uint32Array(column_cells.length);
    for (let i = 0; i < column_cells.length; ++i) {
      let id = ids.get(column_cells[i]);
      if (id === undefined) ids.set(column_cells[i], (id = ids.size));
      keys[i] = id;
    }
    if (ids.size >= 2 && ids.size <= column_cells.length / 2) symbols.push({ column, keys, names: [...ids.keys()] });
  });
  return { header, lines: Int32Array.from(lines), time, symbols };
}
