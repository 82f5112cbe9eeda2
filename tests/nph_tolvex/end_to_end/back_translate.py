"""A nucleic-acid FASTA file written from a protein FASTA file: each
protein's title line as it is, then its residues back-translated with one
fixed codon per residue (NNN for a residue outside the twenty) and a stop
codon TAA at the end, 60 bases a line.

  back_translate.py PROTEIN_FASTA NUCLEIC_FASTA [--first N | --proteins I,...]
                    [--reverse I,...]

--first keeps the first N proteins of the file, --proteins the proteins
I,... (numbered from 1 in the file); --reverse writes the genes of proteins
I,... on the reverse strand: the reverse complement of the bases.
"""
import argparse

CODONS = dict(A="GCT", R="CGT", N="AAT", D="GAT", C="TGT", Q="CAA", E="GAA", G="GGT", H="CAT", I="ATT", L="CTG",
              K="AAA", M="ATG", F="TTT", P="CCT", S="TCT", T="ACT", W="TGG", Y="TAT", V="GTT")

COMPLEMENT = str.maketrans("ACGTN", "TGCAN")


def read_entries(path):
    entries, title, residues = [], None, []
    for line in open(path):
        if line.startswith(">"):
            if title is not None:
                entries.append((title, "".join(residues)))
            title, residues = line.rstrip("\n"), []
        else:
            residues.append(line.strip())
    if title is not None:
        entries.append((title, "".join(residues)))
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("proteins")
    parser.add_argument("genes")
    parser.add_argument("--first", type=int)
    numbers = lambda text: {int(i) for i in text.split(",")}  # noqa: E731
    parser.add_argument("--proteins", dest="chosen", type=numbers)
    parser.add_argument("--reverse", type=numbers, default=set())
    args = parser.parse_args()
    entries = list(enumerate(read_entries(args.proteins), 1))
    if args.first is not None:
        entries = entries[:args.first]
    if args.chosen is not None:
        entries = [entry for entry in entries if entry[0] in args.chosen]
    with open(args.genes, "w") as out:
        for number, (title, protein) in entries:
            bases = "".join(CODONS.get(r, "NNN") for r in protein) + "TAA"
            if number in args.reverse:
                bases = bases.translate(COMPLEMENT)[::-1]
            out.write(title + "\n")
            for i in range(0, len(bases), 60):
                out.write(bases[i:i + 60] + "\n")


main()
