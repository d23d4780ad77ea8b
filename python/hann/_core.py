"""The computation, on float32 numpy arrays only.

Series laid end to end go through one library call: an output past its own
series' warm-up reads only that series, and the warm-up outputs, which read
the series before, are reset afterwards. So many series cost a few calls,
spread over threads, however short they are. A long series, and each of
fewer series than threads, is cut into pieces that overlap by its warm-up,
each smoothed on a thread of its own: an output reads only its own window,
so the bits are those of one call. The rows of groups are brought
together by one stable sort, and a series is continued from its last values
by one call over them and the new ones. What callers pass is turned into
these arrays, and the results back into the callers' types, by _adapt; the
arguments are checked there too, and group keys made into codes by _keys.
"""
import ctypes
import threading

import numpy as np

from . import _library
from ._threads import run_blocks

try:
    from . import _fast as fast  # the small call without ctypes, where it was built
except ImportError:  # installed without a C compiler: the ctypes path serves
    fast = None

INT_MIN, INT_MAX = -(2**31), 2**31 - 1
FLOAT_BYTES = 4
# Below this many elements (values, or rows of a long table) a thread costs
# more than it saves (see _threads). 2**17 is the fastest of 2**16 ... 2**19
# in the --quick rows (a) and (c) of bench/python_benchmark.py.
MIN_BLOCK_ELEMENTS = 1 << 17
# Series that need converting are converted and smoothed in blocks of about
# this many values, each while it is in the cache; of 2**17 ... 2**21 this is
# the fastest in the panel rows (a) of bench/python_benchmark.py.
BUFFER_ELEMENTS = 1 << 20
# A piece of a series split across threads is at least this much of the
# library's work (work_of: about 0.05 ns a unit), some 2.5 ms: handing
# pieces to 8 threads and taking their turns at Python's lock cost some
# 0.15 ms (see _threads), a few percent of that.
PIECE_WORK = 50_000_000
# Pieces per thread: more even out threads slowed by the machine's other
# work, each at a turn of the lock. On one 10,000,000-value series at
# length 1,000, 8 threads on a busy machine: 4 to 16 took 81 to 97 ms, 1
# took 141 to 161, 2 took 107 (the library from 8 C threads: 100 ms); at
# length 5,000, 8 took 103 to 110 ms, 2, 4 and 16 took 111 to 136.
PIECES_PER_WORKER = 8
# Fewer values than this never make two pieces, so hann.smooth's small call
# need not ask: work_of(size - length - 1, length) is at most about
# (size + 16,480)**2 / 64 at any length, below 2 * PIECE_WORK.
SPLIT_FROM = 1 << 15


def address(array):
    """Where the contiguous `array` starts in memory; for a writeable array
    several times faster than array.ctypes.data, which costs as much as a
    short library call."""
    try:
        return ctypes.addressof(ctypes.c_char.from_buffer(array))
    except (TypeError, ValueError, BufferError):  # read-only or empty
        return array.__array_interface__["data"][0]


def lookback(length):
    """How many leading outputs of a series a call with this (checked) length
    leaves unwritten."""
    return length + 1 if length >= 0 else 0


def cosine_of_degree():
    """cos(d * F) for whole degrees d = 0 ... 359, F the library's
    0.017453292519444445, of the product rounded to double as the library
    rounds it, each correctly rounded to double: a Taylor series in 60
    digits of decimal arithmetic, exact but for ~1e-55, then rounded once."""
    global _cosines
    if _cosines is None:
        import decimal
        factor = float.fromhex("0x1.1df46a2506b91p-6")  # 0.017453292519444445
        with decimal.localcontext() as context:
            context.prec = 60
            cosines = []
            for degree in range(360):
                x = decimal.Decimal(degree * factor)  # exact: a double converts without rounding
                term, total, n = decimal.Decimal(1), decimal.Decimal(1), 0
                while abs(term) > decimal.Decimal("1e-58"):
                    n += 2
                    term = -term * x * x / (n * (n - 1))
                    total += term
                cosines.append(float(total))  # the nearest double
        _cosines = np.array(cosines)
    return _cosines


_cosines = None


def work_of(outputs, length, converted=0):
    """The library's work for `outputs` outputs at this length, and the
    conversion of `converted` values, in units of about 0.05 ns: per output,
    the taps up to where the long-window path takes over and a sixteenth of
    the rest; as hann._fast counts it."""
    taps = max(length, 1)
    return max(outputs, 0) * (6 + min(taps, 1024) + taps // 16) + 8 * converted


def worth_splitting(size, length):
    """Whether one series of `size` values is enough work for two pieces."""
    return size >= SPLIT_FROM and work_of(size - lookback(length), length) >= 2 * PIECE_WORK


def pieces_of(count, size, length, workers):
    """[first, stop) ranges of outputs that cut each of `count` series of
    `size` values into pieces for `workers` threads; one range [0, size)
    where the series are not worth cutting (as many as the threads, or too
    little work)."""
    outputs = size - lookback(length)
    if not 0 < count < workers or outputs <= 0:
        return [(0, size)]
    wanted = -(-PIECES_PER_WORKER * workers // count)
    pieces = max(1, min(wanted, work_of(outputs, length) // PIECE_WORK, outputs))
    if pieces == 1:
        return [(0, size)]
    warm_up = size - outputs
    return [(0 if i == 0 else warm_up + outputs * i // pieces, warm_up + outputs * (i + 1) // pieces)
            for i in range(pieces)]


def equal_blocks(count, elements, workers):
    """[start, stop) ranges of whole series, one per thread."""
    blocks = max(1, min(workers, count, elements // MIN_BLOCK_ELEMENTS))
    return [(count * i // blocks, count * (i + 1) // blocks) for i in range(blocks)]


def smooth_rows(series, results, length, workers, keep_warm_up=False, convert=None, convert_first=False):
    """Smooths each row of `series` as a series into the same row of `results`.

    series: (count, size), float32 with each row contiguous; or, with
        convert, numbers that convert(source, target, scratch) copies into
        float32 (scratch: float32 memory of target's size, or None),
        returning the index in source of the first value it cannot take, or
        None.
    results: (count, size) float32, each row contiguous. Each row's first
        lookback(length) results are NaN, or with keep_warm_up, keep what
        they held.
    convert_first: convert every value before any result is written, so that
        a value refused leaves results as they were; else blocks of series
        are converted into results and smoothed there at once.

    Returns None, or the (row, position) in series of the first value that
    convert could not take; with convert_first nothing is written to results
    then, else results are partly written."""
    count, size = series.shape
    pieces = pieces_of(count, size, length, workers)
    if len(pieces) > 1:
        return _smooth_pieces(series, results, length, workers, pieces, keep_warm_up, convert, convert_first)
    blocks = equal_blocks(count, count * size, workers)
    warm_up = min(lookback(length), size)
    # Series per block to convert: a buffer's worth, and at least a block per thread.
    step = max(1, min(BUFFER_ELEMENTS // max(size, 1), -(-count // len(blocks))))
    if convert is not None and convert_first:
        samples = np.empty((count, size), dtype=np.float32)
        beyond = run_blocks(lambda start, stop: _convert(convert, series, samples, start, stop), blocks)
        first = next((index for index in beyond if index is not None), None)
        if first is not None:
            return first
        series, convert = samples, None
    if convert is None:
        def smooth_block(start, stop):
            kept = results[start:stop, :warm_up].copy() if keep_warm_up else None
            _smooth_laid_out(series[start:stop], results[start:stop], length)
            results[start:stop, :warm_up] = np.nan if kept is None else kept

        run_blocks(smooth_block, blocks)
        return None

    # The rows are converted into results and smoothed there in place, while
    # they are in the cache. A copy that transposes works in a scratch of
    # its thread's, taken once: memory taken anew for each block would cost
    # as much as the conversion, in page faults.
    workspace = threading.local()

    def convert_and_smooth(start, stop):
        if not hasattr(workspace, "scratch"):
            workspace.scratch = np.empty(step * size, dtype=np.float32)
        target = results[start:stop]
        kept = target[:, :warm_up].copy() if keep_warm_up else None
        beyond = _convert(convert, series, target, start, stop, offset=start, scratch=workspace.scratch)
        if beyond is not None:
            return beyond
        _smooth_laid_out(target, target, length)
        target[:, :warm_up] = np.nan if kept is None else kept
        return None

    # Blocks of series that fit the buffer, taken in turn by the threads.
    buffered = [(start, min(count, start + step)) for start in range(0, count, step)]
    beyond = run_blocks(convert_and_smooth, buffered, threads=len(blocks))
    return next((index for index in beyond if index is not None), None)


def _smooth_pieces(series, results, length, workers, pieces, keep_warm_up, convert, convert_first):
    """smooth_rows for series cut into pieces (pieces_of), each on a thread.
    A piece reads its values from its first output's window on, converted
    into a scratch of its thread's (or, float32 laid out, where they are) and
    the library writes its outputs only: no piece writes what another reads
    unless results and series share memory, which a copy first prevents."""
    count, size = series.shape
    warm_up = min(lookback(length), size)
    if convert is not None and convert_first or convert is None and np.may_share_memory(series, results):
        samples = np.empty((count, size), dtype=np.float32)
        copy = convert if convert is not None else (lambda source, target, _: np.copyto(target, source))

        def copy_piece(row, first, stop):
            refused = copy(series[row, first:stop], samples[row, first:stop], None)
            return None if refused is None else (row, first + refused[0])

        refused = [index for index in run_blocks(copy_piece, _spans(count, pieces), threads=workers)
                   if index is not None]
        if refused:
            return min(refused)
        series, convert = samples, None
    hann_call = _library.load()[1]
    address_of_hann = _library.function_address() if fast is not None else None
    longest = max(stop - max(0, first - lookback(length)) for first, stop in pieces)
    workspace = threading.local()

    def piece(row, first, stop):
        values, target = series[row], results[row]
        begin = max(0, first - lookback(length))
        if convert is None:  # float32 laid out: read where it is
            if stop - begin > lookback(length):
                hann_call(address(values) + begin * FLOAT_BYTES, length, stop - begin,
                          address(target) + begin * FLOAT_BYTES)
            return None
        if not hasattr(workspace, "scratch"):
            workspace.scratch = np.empty(longest, dtype=np.float32)
        scratch = workspace.scratch[:stop - begin]
        if fast is not None:
            outcome = fast.smooth_range(address_of_hann, values, length, target, first, stop, scratch)
            if outcome != -2:
                return None if outcome == -1 else (row, outcome)
        refused = convert(values[begin:stop], scratch, None)
        if refused is not None:
            return (row, begin + refused[0])
        if stop - begin > lookback(length):
            hann_call(address(scratch), length, stop - begin, address(target) + begin * FLOAT_BYTES)
        return None

    refused = run_blocks(piece, _spans(count, pieces), threads=workers)
    refused = [index for index in refused if index is not None]
    if refused:
        return min(refused)
    if not keep_warm_up:
        results[:, :warm_up] = np.nan
    return None


def _spans(count, pieces):
    """(row, first, stop) of every piece of every row."""
    return [(row, first, stop) for row in range(count) for first, stop in pieces]


def _convert(convert, series, target, start, stop, offset=0, scratch=None):
    """convert of series[start:stop] into target[start - offset:stop - offset]:
    None, or the (row, position) in series of the value refused."""
    beyond = convert(series[start:stop], target[start - offset:stop - offset], scratch)
    return None if beyond is None else (start + beyond[0], beyond[1])


def _smooth_laid_out(samples, results, length):
    """Smooths the float32 series in the rows of samples, laid end to end, into
    the rows of results, in as few calls as the library's int size allows.
    Each row's warm-up results are left to the caller: they read the row
    before."""
    count, size = samples.shape
    if lookback(length) < size:
        hann_call = _library.load()[1]
        row_bytes = size * FLOAT_BYTES
        source, target = address(samples), address(results)
        rows_per_call = max(1, INT_MAX // size)
        for first in range(0, count, rows_per_call):
            rows = min(count, first + rows_per_call) - first
            hann_call(source + first * row_bytes, length, rows * size, target + first * row_bytes)


def smooth_series(series, length, out=None):
    """One float32 series smoothed (length already checked) into `out` (a new
    array by default; it may be `series` itself), NaN in the warm-up."""
    out = np.empty_like(series) if out is None else out
    warm_up = lookback(length)
    if warm_up < series.size:
        _library.load()[1](address(series), length, series.size, address(out))
    out[:warm_up] = np.nan
    return out


def smooth_one(samples, length):
    """One float32 contiguous series smoothed into a new array (length checked),
    NaN in the warm-up: smooth_series at the least cost per call."""
    size = samples.shape[0]
    result = np.empty(size, dtype=np.float32)
    hann_call = _library.function()  # a missing library is reported whatever the size
    warm_up = lookback(length)
    if warm_up < size:
        hann_call(address(samples), length, size, address(result))
    result[:warm_up].fill(np.nan)  # a third faster than assigning to the slice
    return result


def row_blocks(rows, workers):
    """[start, stop) ranges of rows, one per thread, of at least
    MIN_BLOCK_ELEMENTS rows each (all rows in one for fewer)."""
    return equal_blocks(rows, rows, workers)


class Groups:
    """The rows of each group together, in their order: `order` lists the rows
    group by group, and group g is order[starts[g]:ends[g]].

    The order is a stable sort by group: numpy sorts codes of 16 bits or
    fewer by radix, in linear time, and on several threads each sorts a
    block of rows and puts it in place after the blocks before it."""

    def __init__(self, codes, workers=1, groups=None):
        """codes: the group of each row, integers from 0; groups: how many
        groups there are (some may have no row), by default one more than
        the highest code."""
        if groups is None:
            groups = int(codes.max()) + 1 if len(codes) else 0
        code_type = np.int16 if groups <= np.iinfo(np.int16).max else np.int64
        blocks = row_blocks(len(codes), workers)

        def sort(start, stop):
            narrow = codes[start:stop].astype(code_type, copy=False)
            order = np.argsort(narrow, kind="stable")
            return narrow, order, np.bincount(narrow, minlength=groups)

        sorted_blocks = run_blocks(sort, blocks)
        counts = np.array([count for _, _, count in sorted_blocks]).reshape(len(blocks), groups)
        self.sizes = counts.sum(axis=0)
        self.ends = np.cumsum(self.sizes)
        self.starts = self.ends - self.sizes
        if len(blocks) == 1:
            self.order = sorted_blocks[0][1]
            return
        # Where each block's rows of each group go: after the group's rows of
        # the blocks before it. Less where they stand in the block's own order.
        shift = self.starts + np.cumsum(counts, axis=0) - counts - (np.cumsum(counts, axis=1) - counts)
        self.order = np.empty(len(codes), dtype=np.int64)

        def place(block, start, stop):
            narrow, order, _ = sorted_blocks[block]
            self.order[shift[block][narrow[order]] + np.arange(stop - start)] = order + start

        run_blocks(place, [(block, start, stop) for block, (start, stop) in enumerate(blocks)])

    @classmethod
    def laid_out(cls, sizes):
        """The groups of rows that lie group after group already, of these sizes."""
        groups = cls.__new__(cls)
        groups.sizes = np.asarray(sizes, dtype=np.int64)
        groups.ends = np.cumsum(groups.sizes)
        groups.starts = groups.ends - groups.sizes
        groups.order = np.arange(int(groups.ends[-1]) if len(groups.ends) else 0)
        return groups

    def largest(self):
        """The rows of the largest group (0 for none)."""
        return int(self.sizes.max()) if len(self.sizes) else 0

    def positions(self):
        """For each row, how many rows of its group come before it."""
        before = np.empty(len(self.order), dtype=np.int64)
        before[self.order] = np.arange(len(self.order)) - np.repeat(self.starts, self.sizes)
        return before


def group_blocks(ends, workers):
    """[first, stop) ranges of whole groups with about equal rows, one per thread."""
    rows = int(ends[-1])
    blocks = max(1, min(workers, len(ends), rows // MIN_BLOCK_ELEMENTS))
    cuts = np.searchsorted(ends, [rows * i // blocks for i in range(1, blocks)], side="left") + 1
    bounds = np.unique(np.r_[0, np.minimum(cuts, len(ends)), len(ends)])
    return [(int(a), int(b)) for a, b in zip(bounds[:-1], bounds[1:])]


def smooth_groups(samples, groups, length, workers):
    """Each group of the float32 rows `samples` smoothed as its own series,
    aligned with samples row for row; every group's first lookback(length)
    rows are NaN."""
    result = np.empty(len(samples), dtype=np.float32)
    if len(samples) == 0:
        return result

    def run(first_group, stop_group):
        _smooth_group_block(samples, result, groups, first_group, stop_group, length)

    run_blocks(run, group_blocks(groups.ends, workers))
    return result


def _smooth_group_block(samples, result, groups, first_group, stop_group, length):
    """Smooths groups [first_group, stop_group), laid end to end, through as few
    calls as the library's int size allows; then resets each group's warm-up."""
    order, starts, ends = groups.order, groups.starts, groups.ends
    offset = starts[first_group]
    rows = order[offset:ends[stop_group - 1]]
    laid_out = samples[rows]
    smoothed = np.empty_like(laid_out)
    hann_call = _library.load()[1]
    group = first_group
    while group < stop_group:
        # The most whole groups, from this one on, that fit in one call.
        last = np.searchsorted(ends, starts[group] + INT_MAX, side="right")
        last = min(max(last, group + 1), stop_group)
        begin, end = starts[group] - offset, ends[last - 1] - offset
        hann_call(address(laid_out) + int(begin) * FLOAT_BYTES, length, int(end - begin),
                  address(smoothed) + int(begin) * FLOAT_BYTES)
        group = last
    # The warm-up rows of each group, from its start: as many positions as
    # there are such rows, not as there are rows.
    warm_ups = np.minimum(ends[first_group:stop_group] - starts[first_group:stop_group], lookback(length))
    firsts = starts[first_group:stop_group] - offset
    smoothed[np.repeat(firsts - (np.cumsum(warm_ups) - warm_ups), warm_ups) + np.arange(warm_ups.sum())] = np.nan
    result[rows] = smoothed


def smooth_valid(series, length, workers, written=False):
    """The rows of the float32 `series` (count, size) smoothed by their valid
    (not NaN) values alone: each row's valid values as one series, each
    result at its own place, NaN at the others.

    Returns (results, None), results (count, size) with each row contiguous;
    with written, (results, written), written marking the results that the
    library wrote: the valid values past their own row's first lookback(length)."""
    rows = np.ascontiguousarray(series)  # each row's values together, for the reads below
    valid = ~np.isnan(rows)
    results = np.full(rows.shape, np.nan, dtype=np.float32)
    count = rows.shape[0]
    if count == 0:
        return results, valid if written else None
    if count == 1 or (valid == valid[:1]).all():
        # The same places valid in every row: one panel of the valid columns.
        columns = valid[0]
        compact = np.ascontiguousarray(rows[:, columns])
        smoothed = np.empty_like(compact)
        smooth_rows(compact, smoothed, length, workers)
        results[:, columns] = smoothed
    else:
        # Rows of their own lengths: the valid values row after row, each row a group.
        results[valid] = smooth_groups(rows[valid], Groups.laid_out(valid.sum(axis=1)), length, workers)
    if not written:
        return results, None
    return results, valid & (np.cumsum(valid, axis=1) > lookback(length))


def smooth_valid_one(values, results, length, workers, convert=None):
    """smooth_valid of one contiguous series of numbers (NaN where missing)
    into the float32 `results`, without converting it whole first: the valid
    values are gathered in blocks on threads, smoothed as one series by
    smooth_rows (which converts them, with convert, as it smooths), and
    each result put back at its own row, NaN at the others, in the same
    blocks. Returns None, or the (position,) in values of the first value
    that convert could not take."""
    size = values.shape[0]
    blocks = row_blocks(size, workers)
    valid = run_blocks(lambda start, stop: ~np.isnan(values[start:stop]), blocks)
    counts = [int(np.count_nonzero(block)) for block in valid]
    offsets = np.cumsum([0] + counts)
    compact = np.empty(int(offsets[-1]), dtype=values.dtype)

    def gather(block, start, stop):
        compact[offsets[block]:offsets[block + 1]] = values[start:stop][valid[block]]

    run_blocks(gather, [(block, start, stop) for block, (start, stop) in enumerate(blocks)])
    smoothed = np.empty(len(compact), dtype=np.float32)
    beyond = smooth_rows(compact[np.newaxis], smoothed[np.newaxis], length, workers, convert=convert)
    if beyond is not None:
        return (int(np.flatnonzero(np.concatenate(valid))[beyond[1]]),)

    def scatter(block, start, stop):
        target = results[start:stop]
        target.fill(np.nan)
        target[valid[block]] = smoothed[offsets[block]:offsets[block + 1]]

    run_blocks(scatter, [(block, start, stop) for block, (start, stop) in enumerate(blocks)])
    return None


def continue_series(laid_out, start, length, codes=None):
    """The outputs at laid_out[start:], values that continue series after
    their history, laid_out[:start].

    laid_out: float32, the history then the next values. The history holds
        the last values of each series before the next ones: the last
        lookback(length) of it, or fewer when they are all it has.
    codes: None for one series, smoothed in place (laid_out is overwritten);
        else the series (integer codes) of each row, grouped as in
        smooth_groups into a new array.

    One library call over history and next values, so the bits are those of
    one call over each whole series. An output whose window would reach
    before the series' first row in the history is NaN, as in the warm-up.
    (length is checked already.)"""
    if codes is None:
        return smooth_series(laid_out, length, out=laid_out)[start:]
    return smooth_groups(laid_out, Groups(codes), length, workers=1)[start:]
