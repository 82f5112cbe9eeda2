#!/usr/bin/env python3
"""A results file changed where a scientist reads it but the reference's
other lines do not show it:

  altered_results.py RESULTS ALTERED [matches | moved-ion | exchanged-ions]

writes ALTERED, a copy of RESULTS changed in one way and prints what it
changed. "matches" (the default): every first-ranked match of its peptides
section gets a calculated mass 0.25 Da higher, a mass error 0.25 Da lower
and one matched ion more; it prints how many matches it changed, and a
reference of ALTERED must differ from RESULTS' on each of them.
"moved-ion": the first fragment ion of query 1 moves by +1 Da;
"exchanged-ions": queries 1 and 2 exchange their ions (their Ions1 lines).
These two print the numbers of the queries changed, and a reference of
ALTERED must differ from RESULTS' on the lines of those queries alone.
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


def moved_first_ion(value):
    """An ions line ("mass:intensity,...") with its first mass 1 Da higher."""
    first, separator, rest = value.partition(",")
    mass, colon, intensity = first.partition(":")
    return f"{float(mass) + 1:.6f}" + colon + intensity + separator + rest


def main():
    source_path, target_path = sys.argv[1:3]
    how = sys.argv[3] if len(sys.argv) > 3 else "matches"
    if how not in ("matches", "moved-ion", "exchanged-ions"):
        sys.exit(f"altered_results.py: no change named {how}")
    with open(source_path, encoding="utf-8", errors="surrogateescape") as source:
        lines = source.readlines()
    section, changed, ions_at = None, 0, {}
    for index, line in enumerate(lines):
        if line.startswith('Content-Type: application/x-Tolvex; name="'):
            section = line.split('"')[1]
        key, equals, value = line.rstrip("\n").partition("=")
        if how == "matches" and section == "peptides" and equals and re.fullmatch(r"q\d+_p1", key) \
                and value != "-1":
            lines[index] = f"{key}={altered(value)}\n"
            changed += 1
        elif section in ("query1", "query2") and key == "Ions1" and equals:
            ions_at[section] = index
    if how == "moved-ion":
        index = ions_at["query1"]
        lines[index] = "Ions1=" + moved_first_ion(lines[index].rstrip("\n")[len("Ions1="):]) + "\n"
        changed = "1"
    elif how == "exchanged-ions":
        first, second = ions_at["query1"], ions_at["query2"]
        lines[first], lines[second] = lines[second], lines[first]
        changed = "1 2"
    with open(target_path, "w", encoding="utf-8", errors="surrogateescape") as target:
        target.writelines(lines)
    print(changed)


main()
