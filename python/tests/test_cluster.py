"""The single-machine cluster recipe of docs/python.md, run as the page gives
it (only its ports and /shared are this test's own): a scheduler and workers
started by its commands and its client code run twice by the same
interpreter. Each run gives the bits of hann.smooth_by over files that sort
in time order, the second the same files as the first, and every server
listens on 127.0.0.1 only."""
import contextlib
import os
import pathlib
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
distributed = pytest.importorskip("distributed")
import hann  # noqa: E402

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"
FILES = 12  # more than 10: bars-10 would sort before bars-2 unpadded


def recipe():
    """(shell commands, client code): the first sh and python blocks after the
    page's "On one machine" heading."""
    text = DOCS.read_text()
    section = text[text.index("### On one machine"):]
    shell = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    client = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    return [line for line in shell.splitlines() if line.strip()], client


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def long_table(folder):
    """The bundled prices as a long table in time order, in FILES files
    named as the recipe reads them."""
    prices = pd.read_csv(pathlib.Path(__file__).resolve().parents[2] / "examples" / "eu-stock-markets.csv")
    table = prices.melt(id_vars="day", var_name="symbol", value_name="close")
    table = table.sort_values(["day", "symbol"], kind="stable", ignore_index=True)
    folder.mkdir()
    for number, part in enumerate(np.array_split(table, FILES)):
        part.to_csv(folder / f"bars-{number:04d}.csv", index=False)
    return table


def listening_addresses(groups):
    """The local addresses of the TCP sockets that the processes of these
    process groups listen on, as 'hex address' strings of /proc/net."""
    inodes = set()
    for entry in pathlib.Path("/proc").iterdir():
        try:
            group = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[2])
            if group in groups:
                for descriptor in (entry / "fd").iterdir():
                    target = os.readlink(descriptor)
                    if target.startswith("socket:["):
                        inodes.add(target[8:-1])
        except (OSError, ValueError, IndexError):
            continue  # gone meanwhile, or not a process
    addresses = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as file:
            for line in file.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                    addresses.append(fields[1].split(":")[0])
    return addresses


def is_loopback(address):
    """A /proc/net address in hex, its bytes in host order word by word:
    127.x.x.x, ::1, or 127.x mapped into IPv6."""
    if len(address) == 8:
        return address.endswith("7F")
    return address == "00000000000000000000000001000000" or (
        address.startswith("0000000000000000FFFF0000") and address.endswith("7F"))


@contextlib.contextmanager
def servers(commands, cwd, folder):
    """The recipe's servers, each command in a session of its own, so that a
    worker's processes stop with it; yields (pids, logs)."""
    started, logs = [], []
    try:
        for number, command in enumerate(commands):
            logs.append(folder / f"command-{number}.log")
            with open(logs[-1], "w") as log:
                started.append(subprocess.Popen(shlex.split(command, comments=True), cwd=cwd,
                                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
        yield {process.pid for process in started}, logs
    finally:
        for process in reversed(started):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in started:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def the_venv():
    venv = pathlib.Path(sys.prefix)
    if venv.name != "venv" or not (venv / "bin" / "python").exists():
        pytest.skip("the recipe runs venv/bin/python: run the tests from a venv named venv")
    return venv


def test_the_cluster_recipe_of_the_docs_gives_the_bits_of_smooth_by_on_every_run(tmp_path):
    venv = the_venv()
    shared = tmp_path / "shared"
    shared.mkdir()
    table = long_table(shared / "bars")
    port, dashboard = str(free_port()), str(free_port())

    def as_here(text):
        return text.replace("8786", port).replace("8787", dashboard).replace("/shared", str(shared))

    commands, client = recipe()
    runs = []
    with servers([as_here(command) for command in commands], venv.parent, tmp_path) as (pids, logs):
        for _ in range(2):  # a rerun reads the same input and writes the same bits
            run = subprocess.run([str(venv / "bin" / "python"), "-c", as_here(client)], cwd=venv.parent,
                                 capture_output=True, text=True, timeout=180)
            assert run.returncode == 0, run.stderr + "".join(log.read_text()[-2000:] for log in logs)
            written = sorted((shared / "hann").glob("*"))  # by name, as read_csv would read them back
            runs.append([(path.name, path.read_bytes()) for path in written])
        addresses = listening_addresses(pids)
        with distributed.Client(f"tcp://127.0.0.1:{port}", timeout=30) as observer:
            limits = [worker["memory_limit"] for worker in observer.scheduler_info()["workers"].values()]

    assert addresses and all(is_loopback(address) for address in addresses), addresses
    assert limits and all(limit == 4 * 2**30 for limit in limits), limits
    assert runs[0] == runs[1]
    assert [name for name, _ in runs[0]] == [f"bars-hann-{number:04d}.csv" for number in range(FILES)]
    result = pd.concat([pd.read_csv(shared / "hann" / name) for name, _ in runs[0]], ignore_index=True)
    assert list(result.columns) == ["day", "symbol", "close", "hann"] and len(result) == len(table)
    assert result["day"].is_monotonic_increasing
    expected = hann.smooth_by(table["close"], table["symbol"], 50).to_numpy()
    # pandas writes each float32 in a form that reads back as the same float32.
    assert np.array_equal(result["hann"].to_numpy(np.float64).astype(np.float32).view(np.uint32),
                          expected.view(np.uint32))


def certificates(folder):
    """A certificate authority and, signed by it, a certificate and key for
    the scheduler, the worker and the client, as the TLS recipe names them."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca-key.pem", "-out", "ca.pem",
            "-days", "1", "-subj", "/CN=hann test authority")
    (folder / "names.cnf").write_text("subjectAltName = IP:127.0.0.1\n")
    for name in ("scheduler", "worker", "client"):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}-key.pem", "-out", f"{name}.csr",
                "-subj", f"/CN=hann test {name}")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
                "-CAcreateserial", "-days", "1", "-extfile", "names.cnf", "-out", f"{name}.pem")


def test_the_tls_recipe_of_the_docs_runs_and_refuses_a_client_without_a_certificate(tmp_path):
    """The several-machines recipe with TLS, on this machine: SCHEDULER and
    WORKER are 127.0.0.1, the ports free ones, the certificates made here."""
    if shutil.which("openssl") is None:
        pytest.skip("no openssl to make the certificates with")
    venv = the_venv()
    certificates(tmp_path)
    text = DOCS.read_text()
    section = text[text.index("On a network that others share"):]
    commands = [line.strip() for line in section.split("```python")[0].splitlines()
                if line.startswith("    venv/bin/python")]
    client = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert len(commands) == 2 and "--protocol tls" in commands[0] and "Security(" in client
    port, dashboard = str(free_port()), str(free_port())

    def as_here(text):
        text = text.replace("SCHEDULER", "127.0.0.1").replace("WORKER", "127.0.0.1")
        text = text.replace("8786", port).replace("8787", dashboard)
        return re.sub(r"([\w-]+\.pem)", lambda name: str(tmp_path / name.group(1)), text)

    check = as_here(client) + (
        "\nimport dask.array\n"
        "client.wait_for_workers(1, timeout=60)\n"
        "assert dask.array.ones(10, chunks=5).sum().compute() == 10\n"
        "assert all(address.startswith('tls://127.0.0.1:') for address in client.scheduler_info()['workers'])\n")
    with servers([as_here(command) for command in commands], venv.parent, tmp_path) as (pids, logs):
        run = subprocess.run([str(venv / "bin" / "python"), "-c", check], cwd=venv.parent,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr + "".join(log.read_text()[-2000:] for log in logs)
        addresses = listening_addresses(pids)
        # Without a certificate of the authority's, the scheduler takes no client.
        with pytest.raises(Exception):
            distributed.Client(f"tls://127.0.0.1:{port}", timeout=5,
                               security=distributed.security.Security(tls_ca_file=str(tmp_path / "ca.pem")))
    assert addresses and not [address for address in addresses if address.strip("0") == ""], addresses
