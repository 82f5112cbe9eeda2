#!/usr/bin/env python3
"""A large FASTA file for measuring database preparation: ENTRIES entries
made from the proteins of a FASTA file, each a new accession and title
(UniProt-like, "tr|T0000000001|T0000000001_YEAST ...") over a window of up
to 60 residues of one of them, taken in turn. Entries 1,000, 2,000, ... up to
REPEATS thousand bear again the accession of entry 1, 2, ... (a handful of
repeated accessions, as a real database may hold).

  accession_fasta.py PROTEINS ENTRIES REPEATS > OUT.fasta

Prints on standard error the number of repeats and the first repeated
accession.
"""
import sys


def proteins(path):
    residues, found = [], []
    for line in open(path):
        if line.startswith(">"):
            if residues:
                found.append("".join(residues))
            residues = []
        else:
            residues.append(line.strip())
    if residues:
        found.append("".join(residues))
    return found


def accession(number):
    return f"T{number:010d}"


def main():
    source, entries, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    sequences = proteins(source)
    out = sys.stdout
    for n in range(1, entries + 1):
        sequence = sequences[n % len(sequences)]
        start = (n // len(sequences)) % max(1, len(sequence) - 60)
        name = accession(n // 1000 if n % 1000 == 0 and n // 1000 <= repeats else n)
        out.write(f">tr|{name}|{name}_YEAST Generated entry {n} OS=Saccharomyces cerevisiae\n"
                  f"{sequence[start:start + 60]}\n")
    print(f"{min(repeats, entries // 1000)} repeated accessions, the first tr|{accession(1)}|{accession(1)}_YEAST",
          file=sys.stderr)


main()
