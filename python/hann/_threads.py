"""Threads: how many this process may use, and the ones it keeps to run the
blocks of a call on.

A thread's turn at Python's lock is what costs here. Each numpy or library
call that lets the other threads run costs about 20 us of waiting when all
of them want the lock back at once, so the blocks must be large and the
calls in each few.
"""
import concurrent.futures
import itertools
import os
import threading


def available_cpus():
    """How many CPUs this process may use: those of its CPU affinity, no more
    than its cgroups' CPU quota allows (a container's limit, say), at least 1.
    Where there is no affinity to ask (Windows, macOS): os.cpu_count()."""
    try:
        cpus = len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1
    global _quota_of_process
    if _quota_of_process is None or _quota_of_process[0] != os.getpid():
        _quota_of_process = (os.getpid(), cgroup_cpu_quota())  # read once: reading costs 0.1 ms
    quota = _quota_of_process[1]
    return max(1, cpus if quota is None else min(cpus, quota))


_quota_of_process = None  # (process id, its cgroup CPU quota)


def cgroup_cpu_quota(mountinfo="/proc/self/mountinfo", membership="/proc/self/cgroup"):
    """The CPUs that this process's cgroups give it, rounded up: the least
    quota of its own group and of every group above it, in cgroup v2
    (cpu.max) and v1 (cpu.cfs_quota_us); None where none is set or none can
    be read."""
    try:
        with open(membership) as file:
            groups = [line.rstrip("\n").split(":", 2) for line in file]
        with open(mountinfo) as file:
            mounts = [line.split() for line in file]
    except OSError:
        return None
    quotas = []
    for fields in mounts:
        kind, options = fields[fields.index("-") + 1], fields[-1].split(",")
        if kind == "cgroup2":
            paths = [path for hierarchy, _, path in groups if hierarchy == "0"]
        elif kind == "cgroup" and "cpu" in options:
            paths = [path for _, controllers, path in groups if "cpu" in controllers.split(",")]
        else:
            continue
        root, mount_point = fields[3], os.path.normpath(fields[4])
        for path in paths:
            inside = os.path.relpath(path, root)  # the group as this mount shows it, if it does
            folder = os.path.normpath(os.path.join(mount_point, "." if inside.startswith("..") else inside))
            while True:  # the group, then each one above it up to the mount
                quotas.append(_cpu_quota(folder, kind))
                if folder == mount_point or folder == os.path.dirname(folder):
                    break
                folder = os.path.dirname(folder)
    quotas = [quota for quota in quotas if quota is not None]
    return min(quotas) if quotas else None


def _cpu_quota(folder, kind):
    """The CPU quota set on one cgroup folder, in whole CPUs rounded up, or None."""
    try:
        if kind == "cgroup2":
            with open(os.path.join(folder, "cpu.max")) as file:
                quota, period = file.read().split()
        else:
            with open(os.path.join(folder, "cpu.cfs_quota_us")) as file:
                quota = file.read().strip()
            with open(os.path.join(folder, "cpu.cfs_period_us")) as file:
                period = file.read().strip()
        quota, period = (None if quota in ("max", "-1") else int(quota)), int(period)
    except (OSError, ValueError):
        return None
    return None if quota is None or period <= 0 else max(1, -(-quota // period))


def run_blocks(function, blocks, threads=None):
    """[function(*block) for block in blocks], on `threads` threads at once
    (default: one per block): the calling thread and, for the others,
    threads kept for every call of this process. Each thread takes the next
    block not yet taken, so that one slowed by the machine's other work holds
    up the rest less. Returns once every block is done, even if one raised."""
    threads = len(blocks) if threads is None else min(threads, len(blocks))
    if threads <= 1:
        return [function(*block) for block in blocks]
    results = [None] * len(blocks)
    taken = itertools.count()  # next() of it is atomic under the GIL

    def work():
        for index in iter(lambda: next(taken), None):
            if index >= len(blocks):
                return
            results[index] = function(*blocks[index])

    futures = _on_kept_threads(work, threads - 1)
    try:
        work()
    finally:
        # Those not started yet would find nothing left: where other calls'
        # blocks keep the kept threads busy, they are not waited for.
        for future in futures:
            future.cancel()
        concurrent.futures.wait(futures)
    for future in futures:
        if not future.cancelled():
            future.result()  # raises what a block raised
    return results


_kept_lock = threading.Lock()
_kept = None  # (number of threads, executor)


def _on_kept_threads(function, count):
    """Futures of `count` calls of function on the threads kept for the
    process: made once and grown when a call asks for more, as starting 15
    threads for each call cost about 1 ms. Calls from threads of the caller's
    own share them, rather than each starting its own."""
    global _kept
    with _kept_lock:  # also while submitting: no other call shuts the executor meanwhile
        if _kept is None or _kept[0] < count:
            if _kept is not None:
                _kept[1].shutdown(wait=False)  # what it was given still runs
            _kept = (count, concurrent.futures.ThreadPoolExecutor(count, thread_name_prefix="hann"))
        return [_kept[1].submit(function) for _ in range(count)]


def _forget_kept_threads():
    """In a forked child, which has none of its parent's threads."""
    global _kept_lock, _kept
    _kept_lock, _kept = threading.Lock(), None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_kept_threads)
