#!/usr/bin/python3
"""Fails where the documentation has drifted from the code.

    /usr/bin/python3 tests/docs/docs_test.py [REPOSITORY [BUILD_DIR]]

Reads README.md, docs/*.md, js/README.md and python/README.md and prints one
line, FILE:LINE: what, for each place that breaks one of these rules:

1. Paths. Every link target (`[text](target)`, resolved from the page's
   folder) exists, unless it is a URL, and its #anchor, if any, is a heading
   of that page (as GitHub spells anchors: lower case, spaces as hyphens,
   punctuation dropped). Every word that
   names a path from the top of the repository, that is whose first part is
   a tracked top-level file or folder (`src/smooth.cpp`, `tests/release/`,
   `CMakePresets.json`), exists too. A part in capitals (`NAME`), in <> or
   with a * stands for any name: such a path must match at least one file.
   Paths under build/ and node_modules/ are made by builds and not checked.

2. Presets. Every configure preset of CMakePresets.json that is not hidden
   is named, in backticks, in docs/building.md.

3. Figures. A figure is a number with a unit of time (ns, us, µs, ms, s), a
   percentage or a ratio (2.5x, 2.5×), unless a comparison (>=, <=, <, >)
   comes before it: that is a bound, such as a target, not a measurement.
   Figures stand only in docs/speed.md and docs/web.md; anywhere else, in
   prose, a table or a code block, a figure is an error (link to those two
   pages instead).

4. Tables of figures. In docs/speed.md and docs/web.md a table (a Markdown
   table, outside code blocks) is a table of figures when one of its body
   cells holds a figure or is a number. Each must belong to the nearest line
   above it of the form

       DATE[ HH:MM UTC], MACHINE: COMMAND

   with no "#" or "##" heading between them (the command's own "###"
   headings and sentences may be), where DATE is YYYY-MM-DD and COMMAND
   starts with one of the commands below. The table must have a shape that
   the command prints: its header row, cell for cell, and the labels of its
   rows (the first column), in order, all of them. The shapes are read from
   the printing code, without running it:
   - `bash bench/run.sh` prints bench/hann_timing.cpp's tables: the grid
     (`length \\ bars`, the bars of kGridBars across, the lengths of
     kGridLengths down; the shares against native have that shape too), the
     long calls (the header row as hann_timing.cpp writes it, kLongLengths at
     kLongSize down) and the kernels (call, KernelFor, export µs, then
     `NAME µs` for the kernels of src/kernels.h that the machine runs, in the
     table's order, then export / named; every call of the grid and the long
     calls down), and the long windows (call, series, export, direct kernel,
     direct µs, a long-window kernel's `NAME µs`, speed-up, target, share;
     kLongWindowCases at kLongSize down, for prices and then returns), and
     the long series with NaNs (call, finite µs, with a NaN every kNanEvery
     µs, ratio, target; kNanSeriesLengths at kNanSeriesSize down). The
     literal parts of these headers must still be in hann_timing.cpp.
   - `node bench/wasm_benchmark.mjs` prints two tables: the first's header
     row is the one written out in the script, its rows the script's CASES;
     the reader's (its header starts with "file") has the row "minute bars".
   - `/usr/bin/python3 bench/python_benchmark.py` prints one table, with the
     columns case, seconds and compared (each in the script's source), each
     row labelled by a case letter, such as (a), that the script's
     docstring describes.
   - `bash bench/arm64_estimate.sh` prints one table: its header row is the
     one the script echoes, its rows each llvm-mca model of its loop, once
     for each loop.
   - `bash bench/postgres_benchmark.sh` prints one table: its header row is
     the one its SQL selects, its rows the names of its cases, in order.
   - `Rscript bench/r_benchmark.R` prints one table, with the columns case,
     seconds and compared (its header as the script writes it), each row
     labelled by a case letter, such as (a), that the script's opening
     comment describes.

5. Every row of every table has as many cells as its header.

6. The man page. Given a BUILD_DIR with hann-smooth and its man page
   (hann-smooth.1), the page says what --help says: its words after the NAME
   section, with roff's requests and escapes taken out, are --help's words,
   in order.

A new benchmark table therefore needs the command's output pasted as it
prints it, under the line with the date and the machine that the command
prints (bench/run.sh and bench/wasm_benchmark.mjs print that line first).
"""
import glob
import json
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
FIGURE_PAGES = {"docs/speed.md", "docs/web.md"}
UNIT = r"(?:ns|us|µs|ms|s|%|×|x)"
FIGURE = re.compile(r"(?<![\w.,])(\d[\d,]*(?:\.\d+)?)\s?" + UNIT + r"(?![\w])")
COMPARISON = re.compile(r"(?:>=|<=|≥|≤|<|>)\s*$")
NUMBER_CELL = re.compile(r"^[-−]?\d[\d,]*(?:\.\d+)?$")
PROVENANCE = re.compile(r"^(\d{4}-\d{2}-\d{2})(?: \d{2}:\d{2} UTC)?, (?P<machine>.*?[A-Za-z].*?): (?P<command>\S.*)$")
SEPARATOR = re.compile(r"^\|(\s*:?-+:?\s*\|)+\s*$")
LINK = re.compile(r"\]\(([^)\s]+)\)")

errors = []


def error(page, line, what):
    errors.append(f"{page}:{line}: {what}")


def read(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as file:
        return file.read()


def pages():
    names = ["README.md", "js/README.md", "python/README.md"]
    names += sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))
    return [name for name in names if os.path.exists(os.path.join(ROOT, name))]


def top_level_names():
    try:
        tracked = subprocess.run(["git", "-C", ROOT, "ls-files"], capture_output=True, text=True, check=True).stdout
        names = {line.split("/")[0] for line in tracked.splitlines() if line}
    except (OSError, subprocess.CalledProcessError):
        names = set(os.listdir(ROOT))
    return names - {"build", ".git"}


def in_code(lines):
    """Whether each line is inside a fenced code block (the fences included)."""
    inside, marks = False, []
    for line in lines:
        fence = line.lstrip().startswith("```")
        marks.append(inside or fence)
        if fence:
            inside = not inside
    return marks


# 1. Paths

def path_exists(relative):
    path = os.path.join(ROOT, relative)
    if os.path.exists(path):
        return True
    parts = relative.rstrip("/").split("/")
    pattern = "/".join("*" if re.fullmatch(r"[A-Z][A-Z0-9_]*|<[^>]*>", part) else part for part in parts)
    return "*" in pattern and bool(glob.glob(os.path.join(ROOT, pattern)))


def anchors(path):
    """The anchors of a page's headings, as GitHub makes them."""
    found, seen = set(), {}
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    for line, code in zip(lines, in_code(lines)):
        heading = re.match(r"#+\s+(.*?)\s*#*$", line)
        if heading and not code:
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).replace("`", "").lower()).replace(" ", "-")
            found.add(f"{slug}-{seen[slug]}" if slug in seen else slug)
            seen[slug] = seen.get(slug, 0) + 1
    return found


def check_paths(page, lines, top):
    folder = os.path.dirname(page)
    tops = "|".join(re.escape(name) for name in sorted(top, key=len, reverse=True))
    named = re.compile(r"(?<![\w./\\-])(?:\./)?((?:" + tops + r")(?:/[\w.*<>+\-]*)*)")
    for number, line in enumerate(lines, 1):
        for target in LINK.findall(line):
            if "://" in target or target.startswith(("#", "mailto:")):
                continue
            target, _, anchor = target.partition("#")
            path = os.path.join(ROOT, folder, target or os.path.basename(page))
            if not os.path.exists(path):
                error(page, number, f"the link {target} names no file")
            elif anchor and path.endswith(".md") and anchor not in anchors(path):
                error(page, number, f"the link {target}#{anchor} names no heading of {target or page}")
        for match in named.finditer(line):
            path = match.group(1).rstrip(".,:;")
            if "/" not in path and path not in top:
                continue
            if "/" not in path and os.path.isdir(os.path.join(ROOT, path)):
                continue  # a word such as "docs" or "tests", not a path
            if "node_modules" in path.split("/"):
                continue
            if not path_exists(path):
                error(page, number, f"{path} does not exist")


# 2. Presets

def check_presets():
    presets = json.loads(read("CMakePresets.json"))["configurePresets"]
    building = read("docs/building.md")
    for preset in presets:
        if not preset.get("hidden") and f"`{preset['name']}`" not in building:
            error("docs/building.md", 1, f"the configure preset `{preset['name']}` of CMakePresets.json is not named")


def man_page_words(page):
    """The words a reader of the page sees after its NAME section."""
    words, section = [], None
    for line in page.splitlines():
        if line.startswith(".SH "):
            section = line[4:].strip()
            continue
        if line.startswith(".B "):
            line = line[3:]
        elif line.startswith("."):
            continue
        if section and section != "NAME":
            words += line.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\").split()
    return words


def check_man_page():
    page_path = os.path.join(BUILD, "hann-smooth.1")
    if not os.path.exists(page_path):
        error(page_path, 1, "no man page in the build folder")
        return
    help_text = subprocess.run([os.path.join(BUILD, "hann-smooth"), "--help"], capture_output=True, text=True,
                               check=True).stdout
    expected = [word for word in help_text.split() if word != "usage:"]
    with open(page_path, encoding="utf-8") as file:
        got = man_page_words(file.read())
    if got != expected:
        at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        error(page_path, 1, f"differs from hann-smooth --help from word {at}: "
                            f"{' '.join(got[at:at + 6])!r} against {' '.join(expected[at:at + 6])!r}")


# 3. Figures

def figures_in(text):
    return [m.group(0) for m in FIGURE.finditer(text) if not COMPARISON.search(text[:m.start()])]


# 4. Tables of figures and the shapes their commands print

def cells(row):
    return [cell.strip() for cell in row.strip().strip("|").split("|")]


def tables(lines, code):
    """(first line index, header cells, [(line index, cells)]) of each table."""
    i = 0
    while i + 1 < len(lines):
        if not code[i] and lines[i].startswith("|") and SEPARATOR.match(lines[i + 1]):
            start, header, rows = i, cells(lines[i]), []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append((i, cells(lines[i])))
                i += 1
            yield start, header, rows
        else:
            i += 1


def numbers(source, name):
    match = re.search(name + r"\[\]\s*=\s*\{([^}]*)\}", source)
    return [int(n) for n in re.findall(r"\d+", match.group(1))] if match else []


def with_commas(n):
    return f"{n:,}"


def run_sh_shapes():
    """(header predicate, row labels) of each table hann_timing prints."""
    timing, cases, kernels = read("bench/hann_timing.cpp"), read("bench/cases.h"), read("src/kernels.h")
    for literal in [r'"| length \\ bars |"', '"| call | kernel | µs | share of the peak | target |', '"| call | KernelFor | export µs |"',
                    '" %s µs |"', '" export / named |']:
        if literal not in timing:
            error("bench/hann_timing.cpp", 1, f"no longer prints {literal}: update docs/speed.md and tests/docs/docs_test.py")
    lengths, bars, long_lengths = numbers(cases, "kGridLengths"), numbers(cases, "kGridBars"), numbers(cases, "kLongLengths")
    long_size = int(re.search(r"kLongSize\s*=\s*(\d+)", cases).group(1))
    names = list(dict.fromkeys(re.findall(r'\{"(\w+)",\s*Accumulate', kernels)))
    calls = [f"({l}, {with_commas(b)})" for l in lengths for b in bars] + [f"({l}, {with_commas(long_size)})" for l in long_lengths]

    def kernel_header(header):
        if header[:3] != ["call", "KernelFor", "export µs"] or header[-1:] != ["export / named"]:
            return False
        wanted = iter(f"{name} µs" for name in names)
        middle = header[3:-1]
        return bool(middle) and all(column in wanted for column in middle)  # a subsequence, in table order

    long_header = cells(re.search(r'"(\| call \| kernel \|[^\\"]*)', timing).group(1))
    window_lengths = [int(n) for n in re.findall(r"\{(\d+),", re.search(r"kLongWindowCases\[\] = \{(.*?)\};", cases).group(1))]
    window_literal = '"| call | series | export | direct kernel | direct µs | %s µs | speed-up | target | "'
    if window_literal not in timing:
        error("bench/hann_timing.cpp", 1, f"no longer prints {window_literal}: update docs/speed.md and tests/docs/docs_test.py")

    def window_header(header):
        return (header[:5] == ["call", "series", "export", "direct kernel", "direct µs"] and len(header) == 9 and
                header[5] in [f"{name} µs" for name in names if "long_window" in name] and
                header[6:] == ["speed-up", "target", "share of the peak, every tap counted"])

    nan_literal = '"| call | finite µs | with a NaN every %s µs | ratio | target |'
    if nan_literal not in timing:
        error("bench/hann_timing.cpp", 1, f"no longer prints {nan_literal}: update docs/speed.md and tests/docs/docs_test.py")
    nan_size = int(re.search(r"kNanSeriesSize\s*=\s*(\d+)", cases).group(1))
    nan_every = int(re.search(r"kNanEvery\s*=\s*(\d+)", cases).group(1))
    nan_header = ["call", "finite µs", f"with a NaN every {with_commas(nan_every)} µs", "ratio", "target"]
    nan_rows = [f"({with_commas(l)}, {with_commas(nan_size)})" for l in numbers(cases, "kNanSeriesLengths")]

    return [
        (lambda header: header == ["length \\ bars"] + [with_commas(b) for b in bars], [str(l) for l in lengths]),
        (lambda header: header == nan_header, nan_rows),
        (lambda header: header == long_header, [f"({l}, {with_commas(long_size)})" for l in long_lengths]),
        (kernel_header, calls),
        (window_header, [f"({l}, {with_commas(long_size)})" for l in window_lengths] * 2),
    ]


def wasm_shapes():
    script = read("bench/wasm_benchmark.mjs")
    headers = [cells(h) for h in re.findall(r'console\.log\("(\|[^"]*\|)"\)', script) if not SEPARATOR.match(h)]
    cases = [[int(n) for n in pair] for pair in re.findall(r"\[(\d+),\s*(\d+)\]", re.search(r"CASES = \[(.*)\];", script).group(1))]
    rows = [f"{length}, {with_commas(size)}" for length, size in cases]
    # The reader's table has one row, its file.
    return [(lambda header, h=h: header == h, ["minute bars"] if h[0] == "file" else rows) for h in headers]


def python_shapes():
    script = read("bench/python_benchmark.py")
    columns = ["case", "seconds", "compared"]
    letters = re.findall(r"^\(([a-z])\) ", script.split('"""')[1], re.M)
    fits = all(column in script for column in columns)
    return [(lambda header: fits and header == columns, None, letters)]


def arm64_estimate_shapes():
    script = read("bench/arm64_estimate.sh")
    headers = [cells(h) for h in re.findall(r'^echo "(\|[^"]*\|)"$', script, re.M) if not SEPARATOR.match(h)]
    models = re.search(r"^for cpu in ([^;]*);", script, re.M).group(1).split()
    loops = re.search(r"^  for loop in ([^;]*);", script, re.M).group(1).split()
    rows = [model for model in models for _ in loops]
    return [(lambda header, h=h: header == h, rows) for h in headers]


def postgres_shapes():
    script = read("bench/postgres_benchmark.sh")
    headers = [cells(h) for h in re.findall(r"^SELECT '(\|[^']*\|)';$", script, re.M) if not SEPARATOR.match(h)]
    rows = [name.replace("''", "'") for name in re.findall(r"^  \(\d+, '((?:[^']|'')*)',$", script, re.M)]
    return [(lambda header, h=h: header == h, rows) for h in headers]


def r_shapes():
    script = read("bench/r_benchmark.R")
    columns = ["case", "seconds", "compared"]
    letters = re.findall(r"^# \(([a-z])\) ", script, re.M)
    fits = "| case | seconds | compared |" in script
    return [(lambda header: fits and header == columns, None, letters)]


COMMANDS = {
    "bash bench/run.sh": run_sh_shapes,
    "node bench/wasm_benchmark.mjs": wasm_shapes,
    "/usr/bin/python3 bench/python_benchmark.py": python_shapes,
    "bash bench/arm64_estimate.sh": arm64_estimate_shapes,
    "bash bench/postgres_benchmark.sh": postgres_shapes,
    "Rscript bench/r_benchmark.R": r_shapes,
}


def shape_fits(shape, header, rows):
    fits, labels = shape[0], shape[1]
    if not fits(header):
        return False
    found = [row[0] for _, row in rows]
    if labels is not None:
        return found == labels
    letters = shape[2]
    return all(re.match(r"\(([a-z])\) ", label) and label[1] in letters for label in found)


def command_of(lines, start):
    """The command of the nearest provenance line above lines[start], or None."""
    for i in range(start - 1, -1, -1):
        if re.match(r"#{1,2} ", lines[i]):
            return None, None
        match = PROVENANCE.match(lines[i].strip())
        if match:
            return match.group("command"), i
    return None, None


def check_page(page, top, shapes):
    lines = read(page).splitlines()
    code = in_code(lines)
    check_paths(page, lines, top)
    table_lines = set()
    for start, header, rows in tables(lines, code):
        table_lines.update(range(start, start + 2 + len(rows)))
        body = [cell for _, row in rows for cell in row]
        for index, row in rows:
            if len(row) != len(header):
                error(page, index + 1, f"a row of {len(row)} cells under a header of {len(header)}")
        if page not in FIGURE_PAGES:
            if any(figures_in(cell) for cell in body):
                error(page, start + 1, "a table of figures: figures live only in docs/speed.md and docs/web.md")
            continue
        if not any(figures_in(cell) or NUMBER_CELL.match(cell) for cell in body):
            continue
        command, at = command_of(lines, start)
        known = next((name for name in COMMANDS if command and command.startswith(name)), None)
        if known is None:
            error(page, start + 1, "a table of figures without the line above it that names its date, machine and "
                  f"command (one of: {', '.join(COMMANDS)})")
            continue
        if not any(shape_fits(shape, header, rows) for shape in shapes(known)):
            error(page, start + 1, f"`{known}` (line {at + 1}) prints no table of this shape (header and row labels)")
    if page not in FIGURE_PAGES:
        for number, line in enumerate(lines, 1):
            if number - 1 not in table_lines:
                found = figures_in(line)
                if found:
                    error(page, number, f"{', '.join(found)}: figures live only in docs/speed.md and docs/web.md")


def main():
    top = top_level_names()
    cache = {}

    def shapes(command):
        if command not in cache:
            cache[command] = COMMANDS[command]()
        return cache[command]

    check_presets()
    if BUILD:
        check_man_page()
    for page in pages():
        check_page(page, top, shapes)
    for line in errors:
        print(line)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
