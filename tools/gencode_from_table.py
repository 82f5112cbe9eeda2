#!/usr/bin/env python3
"""The genetic codes file of an installation (taxonomy/gencode.dmp) written
from the public table of genetic codes in its ASN.1 text form (gc.prt, as
Debian's ncbi-data package ships it in /usr/share/ncbi/data/).

Each code of the table gives one line of five fields, each followed by
"\t|" and separated by a tab: the code's id, its abbreviation (its second
name, such as SGC0, or nothing), its name (lines the table wraps joined by
one blank), the 64 amino-acid letters of its codons in TCAG order ('*' a
stop codon) and its start codons ('M' a start, '-' none, '*' a stop).
The search reads the id and the codon letters.

  gencode_from_table.py [GC_PRT] > gencode.dmp

GC_PRT defaults to /usr/share/ncbi/data/gc.prt. A table in which a code
lacks its id, its name or 64 codon letters, or gives an id twice, is
refused, naming the code, and nothing is written.
"""
import re
import sys

DEFAULT_TABLE = "/usr/share/ncbi/data/gc.prt"


def strip_comments(text):
    """The table without its "--" comments (outside quoted strings)."""
    kept = []
    for line in text.splitlines():
        quoted = False
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif not quoted and line.startswith("--", i):
                line = line[:i]
                break
        kept.append(line)
    return "\n".join(kept)


def codes_of(text):
    """The codes of the table, in its order: (id, names, letters, starts)."""
    body = strip_comments(text)
    start = body.find("Genetic-code-table")
    if start < 0:
        raise ValueError("no Genetic-code-table in the file")
    codes = []
    # Each code is one brace block inside the table's outer braces.
    for number, block in enumerate(re.findall(r"\{([^{}]*)\}", body[start:]), 1):
        fields = re.findall(r'(name|id|ncbieaa|sncbieaa)\s+(?:"([^"]*)"|(\d+))', block)
        names = [" ".join(value.split()) for key, value, _ in fields if key == "name"]
        ids = [int(number_text) for key, _, number_text in fields if key == "id"]
        letters = [value for key, value, _ in fields if key == "ncbieaa"]
        starts = [value for key, value, _ in fields if key == "sncbieaa"]
        if len(ids) != 1 or not names or len(letters) != 1 or len(letters[0]) != 64:
            raise ValueError(f"code {number} of the table lacks its id, its name or its 64 codon letters")
        codes.append((ids[0], names, letters[0], starts[0] if starts else ""))
    if not codes:
        raise ValueError("the table holds no genetic code")
    seen = set()
    for code in codes:
        if code[0] in seen:
            raise ValueError(f"the table gives code {code[0]} twice")
        seen.add(code[0])
    return codes


def dump_lines(codes):
    for code_id, names, letters, starts in codes:
        abbreviation = names[1] if len(names) > 1 else ""
        yield "\t|\t".join([str(code_id), abbreviation, names[0], letters, starts]) + "\t|\n"


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_TABLE
    try:
        with open(path, encoding="ascii") as table:
            codes = codes_of(table.read())
    except (OSError, UnicodeDecodeError, ValueError) as error:
        sys.exit(f"gencode_from_table.py: {path}: {error}")
    sys.stdout.write("".join(dump_lines(codes)))


if __name__ == "__main__":
    main()
