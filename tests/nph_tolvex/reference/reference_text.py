#!/usr/bin/env python3
"""What a scientist reads of a search's results, as a reference file holds it:

  reference_text.py RESULTS REPORT ABOUT

RESULTS is the results file, REPORT what tolvex-results printed of it and
ABOUT the table's words on the search. Written: ABOUT; the summary lines of
the report (its first line without the file's path, the tables left out);
then the lines of each query: its number, title, m/z and charge, what its
query section holds of the spectrum (the charge the peak list gave and a
digest of its ions as written, so that a fragment ion moved or two
queries' ions exchanged change the text), and its matches of the first
three ranks, each with its peptide and variable
modifications, score, mass error (observed less calculated, to three
places), matched ions, expectation (three significant figures) and the
query's identity and homology thresholds (for a fingerprint the first
protein hit that explains the mass, the peptide that does and its mass
error); then the proteins with their scores and, with a decoy search or an
error-tolerant pass, their best matches with the same figures. Nothing that changes from run to run (the date,
the time, paths, job numbers) is written.

  reference_text.py --queries REFERENCE

prints of each query of a reference file its m/z (or mass) and charge and
its best match (peptide and score; for a fingerprint the hit and peptide),
in order, cells two blanks apart: what two searches of the same spectra in
two formats must share. Not the identity threshold: a spectrum of two
charges is one spectrum in the formats that carry both charges, whose first
query counts the candidates of both, and two spectra in those that carry
one charge a spectrum.
"""
import hashlib
import math
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "end_to_end"))
from results_sections import read_sections  # noqa: E402

QUERIES_HEAD = "Queries:"


def section_lines(path):
    """Section name -> [(key, value)] in file order."""
    sections, current = {}, None
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if line.startswith('Content-Type: application/x-Tolvex; name="'):
            current = sections.setdefault(line.split('"')[1], [])
        elif current is not None and "=" in line:
            current.append(tuple(line.split("=", 1)))
    return sections


def report_summary(report):
    """The lines of tolvex-results that are no table's: a table runs from its
    caption (the line before its legend or its head of column names) to the
    next blank line, and so does the list of proteins with their
    descriptions."""
    lines = [line.rstrip("\n") for line in report]
    kept, in_table = [], False
    for number, line in enumerate(lines):
        following = lines[number + 1] if number + 1 < len(lines) else ""
        if in_table:
            in_table = line != ""
            continue
        if (line == "Proteins of these matches:" or following.startswith("ok: ") or is_table_head(following)
                or is_table_head(line)):
            in_table = True
            continue
        if not line:
            continue
        if number == 0:
            # "PATH: what was searched": the path differs from run to run.
            line = "Results file:" + line.split(":", 1)[1] if ": " in line else line
        kept.append(line)
    return kept


def is_table_head(line):
    return re.match(r"^\s*(query|rank)  ", line) is not None


def variable_mods(sections):
    """Digit of the modification string -> name (the masses section's deltaN)."""
    names = {}
    for key, value in sections.get("masses", []):
        match = re.fullmatch(r"delta(\d+)", key)
        if match:
            names[match.group(1)] = value.split(",", 1)[1] if "," in value else value
    return names


def peptide_text(peptide, mods, names, unsuspected=""):
    """The peptide, then its modifications by name and residue; an
    unsuspected one (X) by the name its et_mods line gives."""
    placed = []
    for place, digit in enumerate(mods):
        if digit != "0" and digit.isalnum():
            where = "N-term" if place == 0 else "C-term" if place == len(mods) - 1 else f"{peptide[place - 1]}{place}"
            name = unsuspected if digit == "X" else names.get(digit, "modification " + digit)
            placed.append(f"{name} {where}")
    return peptide + (" (" + "; ".join(placed) + ")" if placed else "")


def number_text(value):
    return f"{float(value):.2f}"


def ions_digest(section):
    """The first twelve hexadecimal digits of the SHA-256 of a query
    section's ion lines (IonsN=...) as written; "-" without ions."""
    lines = "".join(f"{key}={value}\n" for key, value in section if re.fullmatch(r"Ions\d+", key))
    return hashlib.sha256(lines.encode("utf-8", "surrogateescape")).hexdigest()[:12] if lines else "-"


def queries(sections, names):
    """Query number -> (title, m/z, charge, the query section's charge, its
    ions digest); the summary's order."""
    found = {}
    for key, value in sections.get("summary", []):
        match = re.fullmatch(r"qexp(\d+)", key)
        if match:
            mz, charge = value.split(",", 1)
            number = int(match.group(1))
            section = sections.get(f"query{number}", [])
            query = dict(section)
            title = urllib.parse.unquote(query.get("title", "")) or "(no title)"
            found[number] = [title, f"{float(mz):.2f}", charge, query.get("charge", "-"), ions_digest(section)]
    return found


def qmatch_of(sections, section):
    return {int(k[6:]): int(v) for k, v in sections.get(section, []) if re.fullmatch(r"qmatch\d+", k)}


def homology_of(sections, section):
    """Query number -> its homology threshold ("qplughole"); "-" for none (0)."""
    found = {}
    for key, value in sections.get(section, []):
        if re.fullmatch(r"qplughole\d+", key):
            found[int(key[9:])] = f"{float(value):.2f}" if float(value) > 0 else "-"
    return found


def identity(qmatch):
    """The query's identity threshold, 10*log10(qmatch/0.05); "-" when no
    candidate was scored."""
    return f"{10 * math.log10(qmatch / 0.05):.2f}" if qmatch > 0 else "-"


def expectation(qmatch, score):
    """The number of random matches expected to score as high,
    qmatch*10^(-score/10) (a qmatch below 1 counts as 1), to three
    significant figures: the score is read as the file holds it, to two
    places, so that the figure is the same from run to run."""
    return f"{max(qmatch, 1) * 10 ** (-float(score) / 10):.2e}"


def mass_error(value):
    """The observed less the calculated mass, to three places (never -0.000)."""
    text = f"{float(value):.3f}"
    return text[1:] if text == "-0.000" else text


# How many ranks of each query a reference holds.
RANKS = 3
# The columns of what a query section holds of the spectrum: the charge as
# the peak list gave it, the digest of its ions.
SPECTRUM_HEADS = ["listed z", "ions digest"]


def ranked_matches(sections, section, names, ranks=1):
    """Query number -> its matches of rank 1 up to ranks, those it has: each
    (peptide text, score, mass error, matched ions, proteins)."""
    lines = dict(sections.get(section, []))
    found = {}
    for key, value in lines.items():
        match = re.fullmatch(r"q(\d+)_p(\d+)", key)
        if not match or value == "-1" or not 1 <= int(match.group(2)) <= ranks:
            continue
        fields, _, proteins = value.partition(";")
        f = fields.split(",")
        accessions = re.findall(r'"((?:[^"]|"")*)":', proteins)
        # delta, neutral loss, name of the unsuspected modification
        unsuspected = lines.get(key + "_et_mods", ",,").split(",", 2)[2]
        found.setdefault(int(match.group(1)), {})[int(match.group(2))] = (
            peptide_text(f[4], f[6], names, unsuspected), number_text(f[7]), mass_error(f[2]), f[3], accessions)
    return {number: [by_rank[r] for r in sorted(by_rank)] for number, by_rank in found.items()}


def match_cells(match, qmatch):
    """A match's cells: peptide, score, mass error, matched ions, expectation."""
    peptide, score, error, ions, _ = match
    return [peptide, score, error, ions, expectation(qmatch, score)]


def table(rows):
    """Rows of cells in columns two blanks apart, the last unpadded."""
    widths = [max(len(row[c]) for row in rows if c < len(row)) for c in range(max(map(len, rows)))]
    return ["  ".join(cell.ljust(widths[c]) if c < len(row) - 1 else cell for c, cell in enumerate(row)).rstrip()
            for row in rows]


def best_match_lines(sections, section, summary, names):
    """The best match of each query that has one, in a search's peptides
    section: query, the match's cells, identity and homology thresholds."""
    best = ranked_matches(sections, section, names)
    qmatch = qmatch_of(sections, summary)
    homology = homology_of(sections, summary)
    return table([[str(n)] + match_cells(matches[0], qmatch.get(n, 0)) +
                  [identity(qmatch.get(n, 0)), homology.get(n, "-")]
                  for n, matches in sorted(best.items())]) or ["(none)"]


def peptide_lines(sections, names, found, out):
    """MS/MS and sequence queries: the first ranks of each query, the
    proteins of the best matches and, with a decoy search, the decoys'."""
    ranked = ranked_matches(sections, "peptides", names, RANKS)
    qmatch = qmatch_of(sections, "summary")
    homology = homology_of(sections, "summary")
    rows = [["query", "title", "m/z", "z"] + SPECTRUM_HEADS +
            ["rank", "peptide", "score", "error", "ions", "expect", "identity", "homology"]]
    scores = {}
    for number, cells in sorted(found.items()):
        head = [str(number)] + cells
        if number not in ranked:
            rows.append(head + ["-"])
            continue
        candidates = qmatch.get(number, 0)
        for rank, match in enumerate(ranked[number], 1):
            rows.append(head + [str(rank)] + match_cells(match, candidates) +
                        [identity(candidates), homology.get(number, "-")])
        _, score, _, _, proteins = ranked[number][0]
        for accession in proteins:
            count, total = scores.get(accession, (0, 0.0))
            scores[accession] = (count + 1, total + float(score))
    out.append(QUERIES_HEAD)
    out += table(rows)
    out.append("")
    out.append("Proteins of the best matches (queries whose best match is found in the protein; "
               "the sum of those matches' scores), highest sum first:")
    ranked_proteins = sorted(scores.items(), key=lambda item: (-round(item[1][1], 2), item[0]))
    out += table([[accession, str(count), f"{total:.2f}"] for accession, (count, total) in ranked_proteins]) or ["(none)"]
    columns = "query, peptide, score, mass error, matched ions, expectation, identity and homology thresholds"
    if "et_peptides" in sections:
        out.append("")
        out.append(f"Error-tolerant pass: best match of each query that has one ({columns}):")
        out += best_match_lines(sections, "et_peptides", "et_summary", names)
    if "decoy_peptides" in sections or "decoy_summary" in sections:
        decoys = ranked_matches(sections, "decoy_peptides", names)
        decoy_qmatch = qmatch_of(sections, "decoy_summary")
        out.append("")
        out.append(f"Decoy search: {len(decoys)} queries have a decoy match; "
                   f"{sum(decoy_qmatch.values())} decoy candidates scored. Best decoy match of each query "
                   f"({columns}):")
        out += best_match_lines(sections, "decoy_peptides", "decoy_summary", names)


def hits(sections, section):
    """Hit number -> (accession, score) of a fingerprint's protein hits."""
    found = {}
    for key, value in sections.get(section, []):
        match = re.fullmatch(r"h(\d+)", key)
        if match:
            accession, score = value.split(",")[:2]
            found[int(match.group(1))] = (accession, f"{float(score):.1f}")
    return found


def fingerprint_lines(sections, found, out):
    """A fingerprint: each mass with the first protein hit that explains it,
    then the hits with their scores, and the decoy hits."""
    target = hits(sections, "summary")
    explained = {}
    for key, value in sections.get("summary", []):
        match = re.fullmatch(r"h(\d+)_q(\d+)", key)
        if match and value != "-1":
            hit, number = int(match.group(1)), int(match.group(2))
            if number not in explained or hit < explained[number][0]:
                fields = value.split(",")
                explained[number] = (hit, fields[6], mass_error(fields[2]))
    rows = [["query", "title", "mass", "z"] + SPECTRUM_HEADS + ["hit", "peptide", "error"]]
    for number, cells in sorted(found.items()):
        hit = explained.get(number)
        rows.append([str(number)] + cells + ([str(hit[0]), hit[1], hit[2]] if hit else ["-"]))
    out.append(QUERIES_HEAD)
    out += table(rows)
    out.append("")
    out.append("Protein hits (rank, accession, score):")
    out += table([[str(h), accession, score] for h, (accession, score) in sorted(target.items())]) or ["(none)"]
    if "decoy_summary" in sections:
        decoys = hits(sections, "decoy_summary")
        out.append("")
        out.append("Decoy protein hits (rank, accession, score):")
        out += table([[str(h), accession, score] for h, (accession, score) in sorted(decoys.items())]) or ["(none)"]


def reference(results, report, about):
    sections = section_lines(results)
    names = variable_mods(sections)
    out = [about, ""]
    out += report_summary(open(report, encoding="utf-8", errors="replace"))
    header = read_sections(results).get("header", {})
    out.append(f"Entries searched: {header.get('sequences_after_tax', '?')} of {header.get('sequences', '?')} "
               "(after the taxonomy choice)")
    out.append("")
    found = queries(sections, names)
    if read_sections(results).get("parameters", {}).get("SEARCH") == "PMF":
        fingerprint_lines(sections, found, out)
    else:
        peptide_lines(sections, names, found, out)
    return "\n".join(out) + "\n"


def query_lines(path):
    """The query lines of a reference, their m/z and charge and their match
    (of rank 1 where the reference holds ranks). Not what the query
    sections hold: two formats give a spectrum's charges and the figures
    of its ions each in its own way."""
    lines = open(path).read().split("\n")
    start = lines.index(QUERIES_HEAD) + 2
    end = lines.index("", start)
    heads = re.split(r"  +", lines[start - 1].strip())
    ranked = "rank" in heads
    # The first cell after the spectrum's: the rank, or a fingerprint's hit.
    after = heads.index("rank" if ranked else "hit")
    kept = []
    for line in lines[start:end]:
        cells = re.split(r"  +", line.strip())
        if ranked and cells[after] not in ("1", "-"):
            continue
        kept.append("  ".join(cells[2:4] + cells[after + 1 if ranked and cells[after] == "1" else after:][:2]))
    return kept


def main():
    if sys.argv[1] == "--queries":
        sys.stdout.write("".join(line + "\n" for line in query_lines(sys.argv[2])))
    else:
        sys.stdout.write(reference(*sys.argv[1:4]))


main()
