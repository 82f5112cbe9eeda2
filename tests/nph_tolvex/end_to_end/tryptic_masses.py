"""The [M+H]+ masses of tryptic peptides of a FASTA file's proteins, one a
line with four decimals, computed apart from the search program: every
protein cut after K or R, not before P; the pieces, and with --joins 2 also
the joins of two neighbours; the monoisotopic residue masses summed, plus
water 18.010565 and a proton 1.007276. A peptide with a residue outside the
twenty is left out, and so is a mass already given.

  tryptic_masses.py FASTA [--proteins NAME,...] [--joins 1|2]
                    [--lengths MIN-MAX] [--masses LOW-HIGH] [--count N]

--proteins takes the proteins in the order named (a protein's name: the
last "|" field of the title's first word) instead of every protein in file
order; --lengths and --masses keep the peptides within those bounds; --count
gives the first N masses and fails when there are fewer.
"""
import argparse
import sys

MONO = dict(G=57.02146, A=71.03711, S=87.03203, P=97.05276, V=99.06841, T=101.04768, C=103.00919,
            L=113.08406, I=113.08406, N=114.04293, D=115.02694, Q=128.05858, K=128.09496, E=129.04259,
            M=131.04049, H=137.05891, F=147.06841, R=156.10111, Y=163.06333, W=186.07931)


def bounds(text, kind):
    low, high = text.split("-")
    return kind(low), kind(high)


def read_proteins(path):
    proteins, name, residues = {}, None, []
    for line in open(path):
        if line.startswith(">"):
            if name is not None:
                proteins[name] = "".join(residues)
            name, residues = line[1:].split()[0].split("|")[-1], []
        else:
            residues.append(line.strip())
    if name is not None:
        proteins[name] = "".join(residues)
    return proteins


def pieces(protein):
    out, start = [], 0
    for i, residue in enumerate(protein):
        if residue in "KR" and (i + 1 == len(protein) or protein[i + 1] != "P"):
            out.append(protein[start:i + 1])
            start = i + 1
    out.append(protein[start:])
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fasta")
    parser.add_argument("--proteins")
    parser.add_argument("--joins", type=int, default=1)
    parser.add_argument("--lengths", default="1-100000")
    parser.add_argument("--masses", default="0-1000000")
    parser.add_argument("--count", type=int)
    args = parser.parse_args()
    proteins = read_proteins(args.fasta)
    names = args.proteins.split(",") if args.proteins else list(proteins)
    missing = [n for n in names if n not in proteins]
    if missing:
        sys.exit("no protein named " + ", ".join(missing))
    shortest, longest = bounds(args.lengths, int)
    low, high = bounds(args.masses, float)
    seen, masses = set(), []
    for name in names:
        cut = pieces(proteins[name])
        for n in range(1, args.joins + 1):
            for i in range(len(cut) - n + 1):
                peptide = "".join(cut[i:i + n])
                if not shortest <= len(peptide) <= longest or any(r not in MONO for r in peptide):
                    continue
                value = sum(MONO[r] for r in peptide) + 18.010565 + 1.007276
                mass = "%.4f" % value
                if low <= value <= high and mass not in seen:
                    seen.add(mass)
                    masses.append(mass)
    if args.count is not None:
        if len(masses) < args.count:
            sys.exit("only %d distinct peptide masses" % len(masses))
        masses = masses[:args.count]
    print("\n".join(masses))


main()
