// The time axis of a file, read by hann-smooth's own time reader
// (tools/hann-smooth/time_cell.cpp, through csv.mjs): which column holds the
// times (with the Time column beside a Date column joined to it), how its
// slashed dates run, and each row's time. The page and hann-smooth --time
// read a cell the same way.
import { readTimes, TIME_KINDS } from "/csv.mjs";
import { records } from "/axis.mjs";

const UNREAD = 255;
// Names under which a column of plain numbers is epoch times.
const TIME_NAME = /date|time|^\s*<?(ts|t|day|period|epoch|unix)>?\s*$/i;
const SLASHED = /^\s*\d{1,2}[/-]\d{1,2}[/-]\d{4}/;
// A cell written as a date or a time, whether or not the reader knows it.
const LOOKS_LIKE_TIME = /\d[-/.:]\d+[-/.:]\d|\d:\d\d|^[A-Z][a-z]{2}\w* \d/;

// The first 64 KiB of the file, to the end of its last whole line there.
function sampleOf(bytes) {
  if (bytes.length <= 65536) return bytes;
  const head = bytes.subarray(0, 65536);
  const end = Math.max(head.lastIndexOf(10), head.lastIndexOf(13));
  return end > 0 ? head.subarray(0, end + 1) : head;
}

const allRead = (times) => times.kind.length > 0 && times.kind.every((k) => k !== UNREAD);
const monotonic = (x) => {
  let up = true, down = true;
  for (let i = 1; i < x.length && (up || down); ++i) {
    up &&= x[i] >= x[i - 1];
    down &&= x[i] <= x[i - 1];
  }
  return up || down;
};

/** Field `column` of record `row` after the header, as text. */
export function cellAt(bytes, delimiter, row, column) {
  const rows = records(new TextDecoder().decode(bytes), column + 1, delimiter);
  return rows[row + 1]?.[column] ?? "";
}

/**
 * Where a file's times are, from its first rows: {column, clock} (clock the
 * index of the Time column joined to a Date column, or -1); {unknown: {column,
 * row}} where a column looks like times that the reader does not know; or null.
 */
export async function findTime(module, bytes, delimiter, header) {
  const sample = sampleOf(bytes);
  let unknown = null;
  for (let column = 0; column < header.length; ++column) {
    const plain = await readTimes(module, sample, { delimiter, column });
    if (!plain.ok) return null;  // the reader refuses the file: said when its values are read
    let read = allRead(plain) ? plain : null;
    if (!read && SLASHED.test(cellAt(sample, delimiter, 0, column))) {
      for (const order of ["dmy", "mdy"]) {
        const ordered = await readTimes(module, sample, { delimiter, column, order });
        if (ordered.ok && allRead(ordered)) read = ordered;
      }
    }
    const epoch = read && read.kind.some((k) => TIME_KINDS[k].startsWith("epoch"));
    if (read && epoch && !TIME_NAME.test(header[column])) continue;
    if (read) {
      const clock = column + 1;
      if (clock < header.length && read.kind.every((k) => TIME_KINDS[k] === "date")) {
        for (const order of [null, "dmy", "mdy"]) {
          const joined = await readTimes(module, sample, { delimiter, column, clock, order });
          if (joined.ok && allRead(joined)) return { column, clock };
        }
      }
      return { column, clock: -1 };
    }
    if (!unknown) {
      const row = plain.kind.findIndex((k) => k === UNREAD);
      const cell = row >= 0 ? cellAt(sample, delimiter, row, column) : "";
      if (row >= 0 && (TIME_NAME.test(header[column]) || LOOKS_LIKE_TIME.test(cell)) && !/^\s*[-+]?[\d.]*\s*$/.test(cell)) {
        unknown = { column, row };
      }
    }
  }
  return unknown ? { unknown } : null;
}

/**
 * Every row's time in the column that findTime found: {column, clock, wall,
 * offset, daily, kind, format, ambiguous}, wall the times as written in
 * seconds (as though UTC) and offset each zone's offset in seconds (NaN where
 * a cell names none; null where none does); format the order of slashed
 * dates, and ambiguous where both orders read the file in order (then
 * `order` chooses, "dmy" unless told); or {unknown: {column, row}}.
 */
export async function readTimeAxis(module, bytes, delimiter, header, { column, clock }, order = null) {
  const slashed = SLASHED.test(cellAt(sampleOf(bytes), delimiter, 0, column));
  let readings = [];
  // Each order stops at its first row without a time, which for the wrong
  // order of a long file is most often a day above 12 early on.
  for (const format of slashed ? ["dmy", "mdy"] : [null]) {
    const times = await readTimes(module, bytes, { delimiter, column, clock, order: format, stop: true });
    if (!times.ok) return null;
    readings.push({ format, times });
  }
  const complete = readings.filter((r) => allRead(r.times));
  if (complete.length === 0) {
    const furthest = readings.reduce((a, b) => (b.times.kind.length > a.times.kind.length ? b : a));
    return { unknown: { column, row: furthest.times.kind.findIndex((k) => k === UNREAD) } };
  }
  const ordered = complete.filter((r) => monotonic(r.times.wall));
  const candidates = ordered.length > 0 ? ordered : complete;
  const ambiguous = candidates.length > 1;
  const chosen = ambiguous ? candidates.find((r) => r.format === (order ?? "dmy")) : candidates[0];
  const { wall, offset, kind } = chosen.times;
  const epoch = kind.some((k) => TIME_KINDS[k].startsWith("epoch"));
  const zoned = !epoch && offset.some((o) => !Number.isNaN(o));
  return {
    column: header[column], clock: clock >= 0 ? header[clock] : null, wall, offset: zoned ? offset : null,
    daily: wall.every((t) => t % 86400 === 0), kind: TIME_KINDS[kind[0]], format: chosen.format, ambiguous,
  };
}

/**
 * Whether the step from the row at `before` to the row at `after`, earlier,
 * is the hour that a local clock repeats when it goes back: as
 * IsRepeatedHour in tools/hann-smooth/time_cell.cpp.
 */
export function repeatedHour(time, before, after) {
  if (time.offset && (!Number.isNaN(time.offset[before]) || !Number.isNaN(time.offset[after]))) return false;
  if (time.kind.startsWith("epoch")) return false;
  const back = time.wall[before] - time.wall[after];
  const ofDay = ((time.wall[before] % 86400) + 86400) % 86400;
  return back > 0 && back <= 3600 && ofDay >= 3600 && ofDay < 4 * 3600;
}
