"""The six reading frames of a FASTA file's nucleic-acid entries translated
by the standard genetic code, as a FASTA file of proteins NAME_1 to NAME_6
(frames 1 to 3 and, reversed, 4 to 6); a codon outside the code is X.

  six_frames.py FASTA > PROTEINS
"""
import sys

bases = "TCAG"
amino = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
code = {a + b + c: amino[16 * i + 4 * j + k]
        for i, a in enumerate(bases) for j, b in enumerate(bases) for k, c in enumerate(bases)}
entries, name = {}, None
for line in open(sys.argv[1]):
    if line.startswith(">"):
        name = line[1:].split()[0]
        entries[name] = ""
    else:
        entries[name] += line.strip().upper()
pair = str.maketrans("ACGT", "TGCA")
for name, text in entries.items():
    for frame in range(6):
        strand = text if frame < 3 else text.translate(pair)[::-1]
        start = frame % 3
        print(f">{name}_{frame + 1}")
        print("".join(code.get(strand[i:i + 3], "X") for i in range(start, len(strand) - 2, 3)))
