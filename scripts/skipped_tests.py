#!/usr/bin/env python3
"""Lists the tests that a run of the test command skipped, with their reasons.

    skipped_tests.py [--expected "NAME: REASON"]... LABEL=FOLDER...

Each FOLDER holds what one ctest run left: ctest.xml (ctest --output-junit)
and gtest/, where each GoogleTest program wrote its report (the environment
variable GTEST_OUTPUT=xml:FOLDER/gtest/). A GoogleTest program runs as one
ctest test, so its skipped cases are read from its own report; a script
that skips exits with 77 and prints its reason on a line that begins with
"SKIPPED: ".

Each skip is printed as one line, "LABEL NAME: REASON", NAME being the
ctest test, followed by the case ("Suite.Name") for a GoogleTest case.
With --expected, each expected skip is given as the line the list shows
for it, "LABEL NAME: REASON": a skip is expected when both its name and
its reason are those given, the reason compared whole, as printed. Every
other skip is named again at the end (one of an expected name with the
reason it was expected to give), and the exit code is 1: a test that
skips for another reason than the known one may be a test that broke.
"""

import argparse
import pathlib
import sys
import xml.etree.ElementTree as ET

SCRIPT_MARK = "SKIPPED: "


def script_reason(output):
    """The last reason a skipping script printed."""
    reasons = [line[len(SCRIPT_MARK):].strip() for line in output.splitlines() if line.startswith(SCRIPT_MARK)]
    return reasons[-1] if reasons else "exit code 77, no reason printed"


def case_reason(skipped):
    """The message of a GTEST_SKIP: its first line is the file and line."""
    message = skipped.get("message", "")
    reason = message.split("\n", 1)[1].strip() if "\n" in message else ""
    return reason or "no reason given (" + message.strip() + ")"


def skips_of_run(label, folder):
    """(name, reason) of every skip that one ctest run recorded."""
    found = []
    ctest = folder / "ctest.xml"
    if ctest.exists():
        for case in ET.parse(ctest).getroot().iter("testcase"):
            if case.find("skipped") is not None:
                found.append((f"{label} {case.get('name')}", script_reason(case.findtext("system-out") or "")))
    for report in sorted((folder / "gtest").glob("*.xml")):
        program = report.stem
        for case in ET.parse(report).getroot().iter("testcase"):
            skipped = case.find("skipped")
            if skipped is not None:
                name = f"{label} {program} {case.get('classname')}.{case.get('name')}"
                found.append((name, case_reason(skipped)))
    return found


def expected_skip(text):
    """The (name, reason) of an --expected "NAME: REASON" argument."""
    name, separator, reason = text.partition(": ")
    if not separator or not name or not reason.strip():
        raise argparse.ArgumentTypeError(f'expected "LABEL NAME: REASON", got {text!r}')
    return name, reason.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expected", action="append", default=None, type=expected_skip, metavar="NAME: REASON")
    parser.add_argument("runs", nargs="+", metavar="LABEL=FOLDER")
    args = parser.parse_args()
    skips = {}
    for run in args.runs:
        label, _, folder = run.partition("=")
        for name, reason in skips_of_run(label, pathlib.Path(folder)):
            skips.setdefault(name, reason)
    if skips:
        print(f"Skipped ({len(skips)}), with the reason each gave:")
        for name in sorted(skips):
            print(f"  {name}: {skips[name]}")
    else:
        print("Nothing was skipped.")
    if args.expected is None:
        return 0
    # A name may be expected with more than one reason (one --expected each).
    expected = {}
    for name, reason in args.expected:
        expected.setdefault(name, []).append(reason)
    beyond = sorted(name for name, reason in skips.items() if reason not in expected.get(name, []))
    if beyond:
        print(f"Skipped beyond the expected cases ({len(beyond)}):", file=sys.stderr)
        for name in beyond:
            reasons = " or ".join(f'"{reason}"' for reason in expected.get(name, []))
            known = f" (expected for {reasons})" if reasons else ""
            print(f"  {name}: {skips[name]}{known}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
