/*
 * Builds the inputs the engine tests share: fixed-point masses, spectra with the queries made from
 * them, expected identifications, fragmentation rules and a genetic code line. Masses start as
 * daltons and pass through toFixedPoint before any adding, so composite masses are exact integer
 * sums of their parts. The two file readers return an empty vector when their file cannot be
 * opened, so a caller has to check for that itself.
 */
#include "engine_test_support.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "common/seqdb/genetic_code.h"
#include "nph_tolvex/model/engine_names.h"
#include "nph_tolvex/model/tolerances.h"
#include "tests/support/build_paths.h"

namespace vendrax::test {

namespace {

std::int64_t fx(double v) { return toFixedPoint(v); }

// Standard monoisotopic residue masses.
const std::map<char, double>& residueTable() {
  static const std::map<char, double> table = {
      {'G', 57.021463721},  {'A', 71.03711381},   {'S', 87.032028435},  {'P', 97.052763875},
      {'V', 99.068413945},  {'T', 101.047678505}, {'C', 103.009184505 + 57.021463721},
      {'L', 113.08406397},  {'I', 113.08406397},  {'N', 114.042927470}, {'D', 115.026943065},
      {'Q', 128.05857754},  {'K', 128.09496305},  {'E', 129.042593135}, {'M', 131.040484645},
      {'H', 137.058911875}, {'F', 147.068413945}, {'R', 156.10111102},  {'Y', 163.063328575},
      {'W', 186.07931298}};
  return table;
}

}  // namespace

fragment_constants elementConstants() {
  fragment_constants c;
  // Each element is rounded once here; rounding a whole formula instead could differ from the sum
  // of its parts by a unit.
  const std::int64_t h = fx(kHydrogen), o = fx(kOxygen), n = fx(kNitrogen), cc = fx(kCarbon);
  c.h = h;
  c.co = cc + o;
  c.nh3 = n + 3 * h;
  c.h2o = o + 2 * h;
  c.c3h5no = 3 * cc + 5 * h + n + o;
  c.c4h7no = c.c3h5no + cc + 2 * h;
  c.c5h9no = c.c3h5no + 2 * cc + 4 * h;
  c.c3h5no2 = c.c3h5no + o;
  // C + NH3 + CO holds three hydrogens, so two come off to leave C2HNO.
  c.c2hno = cc + c.nh3 + c.co - 2 * h;
  c.c3h2o = 3 * cc + c.h2o;
  c.c4h4o = 4 * h + 4 * cc + o;
  c.c5h6o = 5 * cc + 6 * h + o;
  c.c3h2o2 = 2 * h + 2 * o + 3 * cc;
  c.electron = fx(kElectron);
  return c;
}

std::array<std::int64_t, 256> residueMasses() {
  // Characters without a residue, the stop '@' among them, keep mass 0. The unsigned char index
  // keeps a negative char from reaching outside the table.
  std::array<std::int64_t, 256> table{};
  for (const auto& [letter, mass] : residueTable()) table[static_cast<unsigned char>(letter)] = fx(mass);
  return table;
}

double residueMass(char letter) {
  const auto it = residueTable().find(letter);
  return it == residueTable().end() ? 0 : it->second;
}

std::int64_t ntermGroup() { return fx(kHydrogen); }
// Rounded per element, so both end groups together equal elementConstants().h2o exactly.
std::int64_t ctermGroup() { return fx(kOxygen) + fx(kHydrogen); }

std::vector<spectrum> readDemoSpectra() {
  std::vector<spectrum> spectra;
  const char* root = std::getenv("TOLVEX_SHARED_DATA");
  if (!root) return spectra;
  std::ifstream in(std::string(root) + "/yeast/demo.mgf");
  std::string line;
  spectrum current;
  while (std::getline(in, line)) {
    // With a CRLF ending left on, the exact comparisons with the block markers would fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "BEGIN IONS") {
      // Starting afresh keeps a title, scan or peaks from carrying over into a block that lacks
      // them.
      current = spectrum{};
    } else if (line == "END IONS") {
      spectra.push_back(current);
    } else if (line.rfind("TITLE=", 0) == 0) {
      current.title = line.substr(6);
    } else if (line.rfind("PEPMASS=", 0) == 0) {
      // stod stops after the first number, so an intensity behind the m/z is ignored; it throws if
      // there is no number.
      current.precursorMz = std::stod(line.substr(8));
    } else if (line.rfind("SCANS=", 0) == 0) {
      current.scan = std::stoi(line.substr(6));
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      std::istringstream fields(line);
      double mz = 0, intensity = 0;
      if (fields >> mz >> intensity) current.peaks.emplace_back(mz, intensity);
    }
  }
  return spectra;
}

std::unique_ptr<query> queryOf(const spectrum& s, int charge) {
  auto q = std::make_unique<query>();
  // Neutral mass: m/z 500.5 at charge 2 gives (500.5 - 1.00728) * 2, about 998.985.
  q->value = (s.precursorMz - kProton) * charge;
  q->fixedValue = toFixedPoint(q->value);
  // Charge 2 sets bit 10, a mask of 1024.
  q->chargeMask = 1 << (8 + charge);
  q->flags |= kQueryHasValue | kQueryIons | kQuerySeriesFlags;
  for (const auto& [mz, intensity] : s.peaks) q->ions.push_back({mz, intensity, kQuerySeriesFlags});
  q->ionCount = static_cast<int>(q->ions.size());
  return q;
}

std::vector<identification> readIdentifications() {
  std::ifstream in(test_support::testDir() + "/engine/data/demo_identifications.tsv");
  std::vector<identification> ids;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    identification id;
    if (fields >> id.scan >> id.charge >> id.peptide) ids.push_back(id);
  }
  return ids;
}

frag_rules trapRules() {
  frag_rules rules;
  for (int s : {1, 2, 8, 9, 10, 13, 14, 15}) rules.setUsed(s, true);
  return rules;
}

std::string mitochondrialGencodeLine() {
  std::string letters = genetic_code_table::kStandardCode;
  // An index is 16 * first + 4 * second + third base, with T, C, A, G as 0 to 3: TGA is 0 + 12 + 2
  // = 14, ATA 32 + 0 + 2 = 34, AGA and AGG 46 and 47.
  letters[14] = 'W';
  letters[34] = 'M';
  letters[46] = letters[47] = '*';
  for (char& c : letters)
    if (c == '@') c = '*';
  return "2\t|\tSGC1\t|\tVertebrate Mitochondrial\t|\t" + letters + "\t|\t\t|\n";
}

}  // namespace vendrax::test
