"""The cluster recipe of docs/python.md, run as the page gives it: a
scheduler and a worker started by its commands, on 127.0.0.1, and its client
code run by the same interpreter, against the bits of hann.smooth_by."""
import os
import pathlib
import re
import shlex
import signal
import socket
import subprocess
import sys

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
pytest.importorskip("distributed")
import hann  # noqa: E402

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


def recipe():
    """(shell commands, client code): the first sh and python blocks after the
    page's "Several machines" heading."""
    text = DOCS.read_text()
    section = text[text.index("### Several machines"):]
    shell = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    client = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    return [line for line in shell.splitlines() if line.strip()], client


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def long_table(folder):
    """The bundled prices as a long table in time order, in three files."""
    prices = pd.read_csv(pathlib.Path(__file__).resolve().parents[2] / "examples" / "eu-stock-markets.csv")
    table = prices.melt(id_vars="day", var_name="symbol", value_name="close")
    table = table.sort_values(["day", "symbol"], kind="stable", ignore_index=True)
    for number, part in enumerate(np.array_split(table, 3)):
        part.to_csv(folder / f"bars-{number}.csv", index=False)
    return table


def test_the_cluster_recipe_of_the_docs_gives_the_bits_of_smooth_by(tmp_path):
    venv = pathlib.Path(sys.prefix)
    if venv.name != "venv" or not (venv / "bin" / "python").exists():
        pytest.skip("the recipe runs venv/bin/python: run the tests from a venv named venv")
    shared = tmp_path / "shared"
    shared.mkdir()
    table = long_table(shared)
    port = str(free_port())

    def as_here(text):
        return text.replace("HOST", "127.0.0.1").replace("8786", port).replace("/shared", str(shared))

    commands, client = recipe()
    started, logs = [], []
    try:
        for number, command in enumerate(commands):
            logs.append(tmp_path / f"command-{number}.log")
            with open(logs[-1], "w") as log:
                # Each in a session of its own, so that the worker's processes stop with it.
                started.append(subprocess.Popen(shlex.split(as_here(command), comments=True), cwd=venv.parent,
                                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
        run = subprocess.run([str(venv / "bin" / "python"), "-c", as_here(client)], cwd=venv.parent,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr + "".join(log.read_text()[-2000:] for log in logs)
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

    written = sorted(shared.glob("bars-hann-*.csv"), key=lambda path: int(path.stem.rsplit("-", 1)[1]))
    assert len(written) == 3
    result = pd.concat([pd.read_csv(path) for path in written], ignore_index=True)
    assert list(result.columns) == ["day", "symbol", "close", "hann"] and len(result) == len(table)
    expected = hann.smooth_by(table["close"], table["symbol"], 50).to_numpy()
    # pandas writes each float32 in a form that reads back as the same float32.
    assert np.array_equal(result["hann"].to_numpy(np.float64).astype(np.float32).view(np.uint32),
                          expected.view(np.uint32))
