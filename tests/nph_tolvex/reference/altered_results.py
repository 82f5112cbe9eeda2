#!/usr/bin/env python3
"""A results file whose first-ranked peptide matches are all changed where a
scientist reads them but the reference's other lines do not show it:

  altered_results.py RESULTS ALTERED

writes ALTERED, a copy of RESULTS in which every first-ranked match of its
peptides section has a calculated mass 0.25 Da higher, a mass error 0.25 Da
lower and one matched ion more, and prints how many matches it changed. A
reference of ALTERED must differ from RESULTS' on each of those matches.
"""
import re
import sys


def altered(value):
    fields, separator, rest = value.partition(";")
    f = fields.split(",")
    f[1] = f"{float(f[1]) + 0.25:.6f}"
    f[2] = f"{float(f[2]) - 0.25:.6f}"
    f[3] = str(int(f[3]) + 1)
    return ",".join(f) + separator + rest


def main():
    section, changed = None, 0
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as source, \
            open(sys.argv[2], "w", encoding="utf-8", errors="surrogateescape") as target:
        for line in source:
            if line.startswith('Content-Type: application/x-Tolvex; name="'):
                section = line.split('"')[1]
            key, equals, value = line.rstrip("\n").partition("=")
            if section == "peptides" and equals and re.fullmatch(r"q\d+_p1", key) and value != "-1":
                line = f"{key}={altered(value)}\n"
                changed += 1
            target.write(line)
    print(changed)


main()
