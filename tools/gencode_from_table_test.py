#!/usr/bin/env python3
"""The shipped genetic codes file (data/taxonomy/gencode.dmp) is the one
gencode_from_table.py writes from the installed public table (Debian's
ncbi-data), byte for byte; a table with a faulty code is refused.

Exits 77 (skipped) when the table is not installed.
"""
import pathlib
import subprocess
import sys

sys.dont_write_bytecode = True  # leaves the source tree as it is
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import gencode_from_table  # noqa: E402

TABLE = pathlib.Path(gencode_from_table.DEFAULT_TABLE)
SHIPPED = HERE.parent / "data" / "taxonomy" / "gencode.dmp"


def fail(text):
    print("FAILED: " + text, file=sys.stderr)
    sys.exit(1)


def refused(table):
    try:
        gencode_from_table.codes_of(table)
    except ValueError as error:
        return str(error)
    return None


def main():
    # Faulty tables, written here: each refused, naming the code.
    good = ' {\n  name "Standard" ,\n  name "SGC0" ,\n  id 1 ,\n  ncbieaa  "' + "F" * 64 + '",\n  sncbieaa "' + \
        "-" * 64 + '"\n }'
    cases = {
        "short letters": (good.replace("F" * 64, "F" * 63), "code 1 of the table lacks"),
        "no id": (good.replace("  id 1 ,\n", ""), "code 1 of the table lacks"),
        "an id twice": (good + " ,\n" + good, "the table gives code 1 twice"),
    }
    for name, (body, expected) in cases.items():
        why = refused("Genetic-code-table ::= {\n" + body + "\n}\n")
        if why is None or expected not in why:
            fail(f"a table with {name} was not refused as expected: {why}")
    if refused("Genetic-code-table ::= {\n" + good + "\n}\n") is not None:
        fail("a sound one-code table was refused")

    if not TABLE.is_file():
        print(f"SKIPPED: {TABLE} is not installed (Debian ncbi-data)")
        sys.exit(77)
    written = subprocess.run([sys.executable, str(HERE / "gencode_from_table.py"), str(TABLE)], check=True,
                             capture_output=True).stdout
    if written != SHIPPED.read_bytes():
        fail(f"{SHIPPED} is not what gencode_from_table.py writes from {TABLE}: write it again (data/taxonomy/README.md)")
    print("PASSED")


main()
