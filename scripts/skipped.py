#!/usr/bin/env python3
"""Lists what a test run did not run, and why, so that a green run says it.

    skipped.py BUILD_DIR...

Reads each build folder's ctest-junit.xml (written by `ctest --output-junit`):
a test skipped at run time gives its reason in its own output (a line
"skipped: ...", GoogleTest's message after "Skipped"); a disabled test gives
it in a label "skip: ...". Tests with the same reason are counted together.
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def reason_in_output(text):
    lines = [line.strip() for line in text.splitlines()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1]:
            return lines[i + 1]
    for line in lines:
        if re.match(r"(?i)^(\S+: )?skip(ped|s|ping)?\b", line) and "[  SKIPPED ]" not in line:
            return line
    for line in lines:
        if re.search(r"(?i)\bskip", line) and "[  SKIPPED ]" not in line:
            return line
    rest = [line for line in lines if line]
    return rest[-1] if rest else "no reason given"


def skip_labels(build):
    """The 'skip: ...' label of each test, from ctest's own listing."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=False)
    labels = {}
    try:
        tests = json.loads(listing.stdout).get("tests", [])
    except json.JSONDecodeError:
        return labels
    for test in tests:
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                for label in prop.get("value", []):
                    if label.startswith("skip: "):
                        labels[test["name"]] = label[len("skip: "):]
    return labels


def main(builds):
    total = 0
    for build in builds:
        report = os.path.join(build, "ctest-junit.xml")
        if not os.path.exists(report):
            print(f"  {os.path.basename(build)}: no test report (the preset did not reach its tests)")
            continue
        labels = None
        by_reason = {}
        for case in ElementTree.parse(report).getroot().iter("testcase"):
            status = case.get("status")
            if status not in ("notrun", "disabled"):
                continue
            out = case.findtext("system-out") or ""
            if status == "disabled":
                if labels is None:
                    labels = skip_labels(build)
                reason = "disabled: " + labels.get(case.get("name"), "no reason given")
            else:
                reason = reason_in_output(out)
            by_reason.setdefault(reason, []).append(case.get("name"))
        for reason, names in sorted(by_reason.items()):
            total += len(names)
            shown = ", ".join(names[:3]) + (f" and {len(names) - 3} more" if len(names) > 3 else "")
            print(f"  {os.path.basename(build)}: {len(names)} not run ({shown}): {reason}")
    if total == 0:
        print("  nothing: every test ran")


if __name__ == "__main__":
    main(sys.argv[1:])
