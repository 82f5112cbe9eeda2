#!/usr/bin/env python3
"""Writes a version-3 BLAST-format database (index, sequence and header files)
from a FASTA file, for the tests of the BLAST-format reader.

    write_blast_v3.py FASTA BASE (--protein | --nucleic) [options]

writes BASE.pin, BASE.psq and BASE.phr (proteins) or BASE.nin, BASE.nsq and
BASE.nhr (nucleic acids). Each header is "gnl|BL_ORD_ID|N " and the entry's
FASTA title. Options:
  --title TEXT       the database title (default: BASE's file name)
  --date TEXT        the date text (default: a fixed one)
  --two-word-runs    nucleic acids: the ambiguity runs in the form of two
                     words a run (32-bit positions) rather than one
  --longest N        write N as the longest-sequence field, not the
                     measured length
  --last-length N    make the last entry N residues long, its tail zero
                     bytes (a sparse file, for entries too long to write)
"""
import argparse
import os
import struct

STDAA = "-ABCDEFGHIKLMNPQRSTVWXYZU*OJ"
NA4 = "-ACMGRSVTWYHKDBN"
NA2 = "ACGT"
FIXED_DATE = "Feb 21, 2002  5:57 PM"


def read_fasta(path):
    entries = []
    with open(path, encoding="latin-1") as handle:
        for line in handle:
            line = line.rstrip("\r\n")
            if line.startswith(">"):
                entries.append([line[1:], []])
            elif entries:
                entries[-1][1].append("".join(line.split()).upper())
    return [(title, "".join(parts)) for title, parts in entries]


def word(value):
    return struct.pack(">I", value)


def protein_bytes(residues):
    return bytes(STDAA.index(c) if c in STDAA else STDAA.index("X") for c in residues)


def ambiguity_runs(residues, longest_run):
    """(letter code, first base, length) of each run of one letter that is
    not A, C, G or T, cut into runs of at most longest_run."""
    runs, i = [], 0
    while i < len(residues):
        c = residues[i]
        if c in NA2:
            i += 1
            continue
        j = i
        while j < len(residues) and residues[j] == c and j - i < longest_run:
            j += 1
        runs.append((NA4.index(c) if c in NA4 else NA4.index("N"), i, j - i))
        i = j
    return runs


def nucleic_bytes(residues, two_word_runs):
    """The packed bases (four a byte, the last byte's low bits counting its
    bases) and the ambiguity block."""
    codes = [NA2.index(c) if c in NA2 else 0 for c in residues]
    packed = bytearray()
    whole = len(codes) // 4 * 4
    for i in range(0, whole, 4):
        packed.append(codes[i] << 6 | codes[i + 1] << 4 | codes[i + 2] << 2 | codes[i + 3])
    last = 0
    for k, code in enumerate(codes[whole:]):
        last |= code << (6 - 2 * k)
    packed.append(last | len(codes) - whole)
    runs = ambiguity_runs(residues, 4096 if two_word_runs else 16)
    if not runs:
        return bytes(packed), b""
    words = []
    for letter, start, length in runs:
        if two_word_runs:
            words += [letter << 28 | (length - 1) << 16, start]
        else:
            words.append(letter << 28 | (length - 1) << 24 | start)
    count = len(words) | (0x80000000 if two_word_runs else 0)
    return bytes(packed), word(count) + b"".join(word(w) for w in words)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fasta")
    parser.add_argument("base")
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--protein", action="store_true")
    kind.add_argument("--nucleic", action="store_true")
    parser.add_argument("--title")
    parser.add_argument("--date", default=FIXED_DATE)
    parser.add_argument("--two-word-runs", action="store_true")
    parser.add_argument("--longest", type=int)
    parser.add_argument("--last-length", type=int)
    args = parser.parse_args()

    entries = read_fasta(args.fasta)
    letter = "p" if args.protein else "n"
    title = args.title if args.title is not None else os.path.basename(args.base)
    headers, header_offsets = bytearray(), [0]
    sequences, sequence_offsets, ambiguity_offsets = bytearray(b"\0"), [], []
    lengths = []
    for number, (text, residues) in enumerate(entries):
        headers += f"gnl|BL_ORD_ID|{number} {text}".encode("latin-1")
        header_offsets.append(len(headers))
        sequence_offsets.append(len(sequences))
        lengths.append(len(residues))
        if args.protein:
            sequences += protein_bytes(residues) + b"\0"
        else:
            packed, ambiguity = nucleic_bytes(residues, args.two_word_runs)
            sequences += packed
            ambiguity_offsets.append(len(sequences))
            sequences += ambiguity
    sequence_size = len(sequences)
    if args.last_length is not None and entries:
        # The last entry's codes run on as zero bytes up to its new length.
        if args.protein:
            sequence_size = sequence_offsets[-1] + args.last_length + 1
        else:
            sequence_size = sequence_offsets[-1] + args.last_length // 4 + 1
            ambiguity_offsets[-1] = sequence_size
        lengths[-1] = args.last_length
    sequence_offsets.append(sequence_size)
    ambiguity_offsets.append(sequence_size)

    index = bytearray(word(3) + word(1 if args.protein else 0))
    index += word(len(title)) + title.encode("latin-1")
    # The date text is padded with NULs so that the numbers after it start
    # at a multiple of eight bytes.
    date = args.date.encode("latin-1")
    date += b"\0" * ((-(len(index) + 4 + len(date))) % 8)
    index += word(len(date)) + date
    longest = args.longest if args.longest is not None else max(lengths, default=0)
    index += word(len(entries)) + word(sum(lengths) & 0xFFFFFFFF) + word(longest)
    for offset in header_offsets + sequence_offsets + ([] if args.protein else ambiguity_offsets):
        index += word(offset)

    with open(f"{args.base}.{letter}in", "wb") as out:
        out.write(index)
    with open(f"{args.base}.{letter}hr", "wb") as out:
        out.write(headers)
    with open(f"{args.base}.{letter}sq", "wb") as out:
        out.write(sequences)
        out.truncate(sequence_size)


if __name__ == "__main__":
    main()
