#!/usr/bin/env python3
"""Writes the spectra of a generic peak list (BEGIN IONS ... END IONS) in an
instrument or XML format, for the end-to-end search of each format:

  peak_list_formats.py FORMAT PEAKLIST [SCAN]

  peak_list_formats.py fingerprint COUNT

  peak_list_formats.py pklist|report|ms1 MASSLIST

FORMAT: dta, pkl, mzdata (every spectrum); pkl3 (PKL whose peak lines carry
a third column, the fragment's charge 1); dta_by_intensity,
pkl3_by_intensity, dta_shuffled, pkl3_shuffled (the same, each spectrum's
peaks listed by falling intensity, or shuffled, the same way on every
run); asc (the spectra of one charge,
2+); pks, sciex, bruker (the one spectrum SCAN, whose precursor the form
gives; bruker as a Bruker XML peak list);
mgf (the spectrum SCAN alone, as the generic format); precursor (SCAN's
precursor m/z); isolated (the scan of the first spectrum of charge 2+ whose
peaks all lie more than 2 Da from its precursor, which a PerSeptive table
would leave out); fingerprint (an mzData document of one MS1 spectrum of
COUNT peaks and no MS/MS spectrum: a peptide mass fingerprint); pklist,
report, ms1 (the masses of a fingerprint's mass list, a "mass [intensity]"
line each, as a Bruker XML peak list, a Bruker report file and such an
mzData document, an intensity of 100 where the list gives none). A spectrum given two charges is written
once per charge in the formats that carry one charge per spectrum."""
import base64
import struct
import sys

HYDROGEN = 1.007825035  # the singly protonated mass of a DTA: (m/z - H) * z + H


def spectra(path):
    spectrum = None
    for line in open(path):
        line = line.strip()
        if line == "BEGIN IONS":
            spectrum = {"peaks": [], "charges": []}
        elif line == "END IONS":
            yield spectrum
        elif "=" in line:
            key, value = line.split("=", 1)
            if key == "PEPMASS":
                spectrum["mz"] = float(value.split()[0])
            elif key == "CHARGE":
                spectrum["charges"] = [int(c.strip("+")) for c in value.replace("and", " ").split()]
            spectrum[key] = value
        elif line:
            mass, intensity = line.split()[:2]
            spectrum["peaks"].append((mass, intensity))


def by_intensity(all_spectra):
    return [dict(s, peaks=sorted(s["peaks"], key=lambda peak: -float(peak[1]))) for s in all_spectra]


def shuffled(all_spectra):
    """Each spectrum's peaks in an order drawn from a generator of fixed
    seed, its own, so that the files are the same on every run."""
    state = 12345
    out = []
    for s in all_spectra:
        peaks = list(s["peaks"])
        for n in range(len(peaks) - 1, 0, -1):
            state = (state * 1103515245 + 12345) % 2**31
            k = state % (n + 1)
            peaks[n], peaks[k] = peaks[k], peaks[n]
        out.append(dict(s, peaks=peaks))
    return out


def peak_lines(spectrum):
    return "".join(f"{m} {i}\n" for m, i in spectrum["peaks"])


def dta(all_spectra):
    return "\n".join(f"{(s['mz'] - HYDROGEN) * z + HYDROGEN:.6f} {z}\n" + peak_lines(s)
                     for s in all_spectra for z in s["charges"])


def pkl(all_spectra, fragment_charge=""):
    return "\n".join(f"{s['mz']} 0 {z}\n" + "".join(f"{m} {i}{fragment_charge}\n" for m, i in s["peaks"])
                     for s in all_spectra for z in s["charges"])


def pkl3(all_spectra):
    return pkl(all_spectra, " 1")


def asc(all_spectra):
    out = []
    for s in all_spectra:
        if s["charges"] != [2]:
            continue
        rows = "".join(f"{n:5d} {m} {i}\n" for n, (m, i) in enumerate(s["peaks"], 1))
        out.append(f"LIST: {s['TITLE']}\nMode: ms2 precursor {s['mz']}\n  No.  Mass  Intensity\n{rows}")
    return "\n".join(out)


def pks(spectrum):
    rows = "".join(f"{m}\t{i}\n-\n" for m, i in spectrum["peaks"])
    return f'"Peak Table"\nFile: {spectrum["TITLE"]}\nCenter X\tHeight\nSTD.Misc\n{rows}'


def sciex(spectrum):
    # Masses of 1000 Da and more carry the thousands separator.
    return "".join(f"{float(m):,.2f} {i}\n" for m, i in spectrum["peaks"])


def pklist(peaks):
    rows = "".join(f"<pk><mass>{m}</mass><absi>{i}</absi></pk>\n" for m, i in peaks)
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<pklist>\n{rows}</pklist>\n'


def report(peaks):
    rows = "".join(f"{n:4d}  {m}  {i}\n" for n, (m, i) in enumerate(peaks, 1))
    return f"/#########################\nAnalysis Data Report\n\nPeak  Mass  Intensity\n{rows}"


def masses(path):
    for line in open(path):
        words = line.split()
        if words:
            yield words[0], words[1] if len(words) > 1 else "100"


def array(values):
    data = base64.b64encode(struct.pack(f"<{len(values)}d", *map(float, values))).decode()
    return f'<data precision="64" endian="little" length="{len(values)}">{data}</data>'


def mzdata_head(count):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<mzData version="1.05" accessionNumber="demo">\n'
            "<description><admin><sampleName>yeast digest</sampleName><contact><name>Tolvex tests</name>"
            "<institution>Tolvex</institution></contact></admin><instrument><instrumentName>ion trap</instrumentName>"
            "<source/><analyzerList count=\"1\"><analyzer/></analyzerList><detector/></instrument>"
            "<dataProcessing><software><name>peak_list_formats.py</name><version>1</version></software>"
            f'</dataProcessing></description>\n<spectrumList count="{count}">\n')


def ms1(peaks):
    return (mzdata_head(1) + '<spectrum id="1"><spectrumDesc><spectrumSettings><spectrumInstrument msLevel="1"/>'
            f'</spectrumSettings></spectrumDesc>\n<mzArrayBinary>{array([m for m, _ in peaks])}</mzArrayBinary>\n'
            f'<intenArrayBinary>{array([i for _, i in peaks])}</intenArrayBinary></spectrum>\n</spectrumList>\n'
            '</mzData>\n')


def fingerprint(count):
    return ms1([(800 + 0.25 * n, 100) for n in range(count)])


def mzdata(all_spectra):
    out = [mzdata_head(len(all_spectra))]
    for n, s in enumerate(all_spectra, 1):
        charges = "".join(f'<cvParam cvLabel="psi" accession="PSI:1000041" name="ChargeState" value="{z}"/>'
                          for z in s["charges"])
        out.append(f'<spectrum id="{n}"><spectrumDesc><spectrumSettings>'
                   '<spectrumInstrument msLevel="2"/></spectrumSettings><precursorList count="1">'
                   f'<precursor msLevel="1" spectrumRef="{n}"><ionSelection>'
                   f'<cvParam cvLabel="psi" accession="PSI:1000040" name="MassToChargeRatio" value="{s["mz"]}"/>'
                   f'{charges}</ionSelection><activation/></precursor></precursorList></spectrumDesc>\n'
                   f'<mzArrayBinary>{array([m for m, _ in s["peaks"]])}</mzArrayBinary>\n'
                   f'<intenArrayBinary>{array([i for _, i in s["peaks"]])}</intenArrayBinary></spectrum>\n')
    out.append("</spectrumList>\n</mzData>\n")
    return "".join(out)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "fingerprint":
        sys.stdout.write(fingerprint(int(path)))
        return
    if kind in ("pklist", "report", "ms1"):
        sys.stdout.write({"pklist": pklist, "report": report, "ms1": ms1}[kind](list(masses(path))))
        return
    all_spectra = list(spectra(path))
    for order, reorder in (("_by_intensity", by_intensity), ("_shuffled", shuffled)):
        if kind.endswith(order):
            kind, all_spectra = kind[:-len(order)], reorder(all_spectra)
    if kind in ("dta", "pkl", "pkl3", "asc", "mzdata"):
        sys.stdout.write({"dta": dta, "pkl": pkl, "pkl3": pkl3, "asc": asc, "mzdata": mzdata}[kind](all_spectra))
        return
    if kind == "isolated":
        print(next(s["SCANS"] for s in all_spectra
                   if s["charges"] == [2] and all(abs(float(m) - s["mz"]) > 2.1 for m, _ in s["peaks"])))
        return
    one = next(s for s in all_spectra if s["SCANS"] == sys.argv[3])
    if kind == "precursor":
        print(one["mz"])
    elif kind == "mgf":
        heads = "".join(f"{k}={one[k]}\n" for k in ("TITLE", "PEPMASS", "CHARGE", "SCANS"))
        sys.stdout.write(f"BEGIN IONS\n{heads}{peak_lines(one)}END IONS\n")
    elif kind == "bruker":
        sys.stdout.write(pklist(one["peaks"]))
    else:
        sys.stdout.write({"pks": pks, "sciex": sciex}[kind](one))


main()
