#!/usr/bin/env python3
"""Lists the slowest tests of a ctest run, with the time each took.

    slowest_tests.py [--count N] LABEL=CTEST_XML

CTEST_XML is the report of ctest --output-junit, which holds each test's
time. The N slowest (default 10) are printed one a line, the slowest first,
each with its time in seconds: a change that lengthens the test command is
seen in the next run's list. Exit code 1 when the report is missing or
names no test.
"""

import argparse
import pathlib
import sys
import xml.etree.ElementTree as ET


def test_times(report):
    """(seconds, name) of every test in a ctest junit report."""
    times = []
    for case in ET.parse(report).getroot().iter("testcase"):
        times.append((float(case.get("time") or 0), case.get("name")))
    return times


def slowest(times, count):
    """The count longest, the longest first; equal times by name."""
    return sorted(times, key=lambda t: (-t[0], t[1]))[:count]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10, metavar="N")
    parser.add_argument("run", metavar="LABEL=CTEST_XML")
    args = parser.parse_args()
    label, _, report = args.run.partition("=")
    report = pathlib.Path(report)
    if not report.is_file():
        print(f"{label}: no ctest report at {report}", file=sys.stderr)
        return 1
    times = test_times(report)
    if not times:
        print(f"{label}: the ctest report {report} names no test", file=sys.stderr)
        return 1
    listed = slowest(times, args.count)
    print(f"The {len(listed)} slowest of the {len(times)} tests of {label}:")
    for seconds, name in listed:
        print(f"  {seconds:7.1f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
