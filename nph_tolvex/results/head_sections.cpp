/*
 * Writes the leading sections of a results file: search parameters, masses and modifications, the
 * quantitation method, the unimod extract and custom properties. The body writers append to a
 * line_file and don't write the MIME head, which comes from writeSectionHead and has to go first.
 * Most of their input arrives through results_head. writeMasses and writeUnimod both take their
 * modifications from the component that numberingComponent picks, so the two sections describe the
 * same set.
 */
#include <algorithm>
#include <map>
#include <set>

#include "nph_tolvex/model/frag_rules.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_sections.h"
#include "quorlib/config/vx_customproperty.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace vendrax {

namespace {

// Fixed-point masses carry 16 fraction bits, so a stored 45875200 is written as 700.0.
constexpr double kFixedPointScale = 65536.0;

bool startsWithAuto(const std::string& value) {
  // Without this test the four-character comparison could run past the end of a short value.
  if (value.size() < 4) return false;
  return std::equal(value.begin(), value.begin() + 4, "AUTO",
                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// The largest peak count, or twice the tag count, of the queries with ions or tags.
int largestPeakCount(const query_list& queries) {
  int largest = 0;
  for (int i = kFirstQueryIndex; i <= queries.countQueries(); ++i) {
    const query* q = queries.queryAt(i);
    if (q && (q->flags & kQueryIonsOrTags)) largest = std::max({largest, q->countIons(), 2 * q->countTags()});
  }
  return largest;
}

std::string joinLosses(const std::vector<double>& losses) {
  std::string out;
  for (double loss : losses) {
    if (!out.empty()) out += ',';
    appendf(out, "%.*f", 6, loss);
  }
  return out;
}

// The modification title without its site: "Oxidation (M)" -> "Oxidation".
std::string titleOf(const std::string& name) {
  // The space is part of the search, so a bracket inside the title survives: "Label:13C(6) (K)"
  // gives "Label:13C(6)".
  const std::size_t bracket = name.find(" (");
  return bracket == std::string::npos ? name : name.substr(0, bracket);
}

// What is written for one variable modification number. The pointers borrow from the mass
// component, which must outlive the block.
struct variable_block {
  double delta = 0;
  std::string name;
  double primaryLoss = 0;
  const modification* record = nullptr;
  const loss_list* losses = nullptr;
};

}  // namespace

void writeSectionHead(line_file& file, const std::string& name) {
  file.linef("--%s", outfile::kBoundary);
  file.line("Content-Type: application/x-Tolvex; name=\"" + name + "\"");
  // The empty line separates the MIME header from the section body.
  file.line("");
}

void writeRules(line_file& file, const frag_rules& rules) {
  // Series 1 is listed without asking rules; the others follow when in use, so 2 and 5 give
  // "RULES=1,2,5".
  std::string line = "RULES=1";
  for (int r = 2; r <= frag_rules::kMaxSeries; ++r)
    if (rules.uses(r)) appendf(line, ",%d", r);
  file.line(line);
  file.linef("INTERNALS=%.1f,%.1f", static_cast<double>(rules.minInternalMass) / kFixedPointScale,
             static_cast<double>(rules.maxInternalMass) / kFixedPointScale);
}

// The reference component has priority, then the first one. Null means there is no component, and
// callers must handle it.
const mass_component* numberingComponent(const mod_group* groups) {
  if (!groups) return nullptr;
  if (groups->referenceComponent()) return groups->referenceComponent();
  return groups->countComponents() > 0 ? &groups->component(0) : nullptr;
}

void writeParameters(line_file& file, const results_head& head, const query_list& queries) {
  const form_fields& fields = *head.fields;
  for (int field = 0; field < kFormFieldCount; ++field) {
    const std::string name = form_field_table[static_cast<std::size_t>(field)];
    // CENTROID, a later field, is recorded only when the request gives it:
    // the files of searches without it keep the field list readers know.
    if (field == kFieldCENTROID && !fields.isSet(field)) continue;
    // An automatic setting is replaced by the number found in the queries, so "auto" with at most
    // 120 ions and no tags is written as PEAK=120.
    if (field == kFieldPEAK && startsWithAuto(fields.value(field)))
      file.linef("%s=%d", name.c_str(), largestPeakCount(queries));
    else
      file.line(name + "=" + fields.value(field));
  }
  if (head.params && !head.params->fragRules.empty()) writeRules(file, head.params->fragRules.front());
  // Request items whose name starts with an underscore are not taken from the field table, so they
  // are added after it.
  for (const form_item& item : *head.items)
    if (!item.name.empty() && item.name[0] == '_') file.line(item.name + "=" + item.value);
}

void writeMasses(line_file& file, const results_head& head) {
  const mass_component* component = numberingComponent(head.groups);
  if (!component) return;
  const mass_component& c = *component;
  // t picks the mass type's column in every table below; without parameters it is column 0.
  const int t = head.params ? massTableIndex(head.params->massType) : 0;
  const element_masses& e = c.masses[t];
  for (int letter = 0; letter < modification::kResidueCount; ++letter)
    file.linef("%c=%.*f", 'A' + letter, 6, c.residueMass[t][letter]);
  // A fixed modification of the terminus replaces its plain mass, which is hydrogen at the
  // N-terminus and hydroxyl at the C-terminus.
  const double nterm = c.mergedFixed && c.mergedFixed->nterm.present ? c.mergedFixed->nterm.mass[t] : e.hydrogen;
  const double cterm = c.mergedFixed && c.mergedFixed->cterm.present ? c.mergedFixed->cterm.mass[t] : e.hydroxyl;
  file.linef("Hydrogen=%.*f", 6, e.hydrogen);
  file.linef("Carbon=%.*f", 6, e.carbon);
  file.linef("Nitrogen=%.*f", 6, e.nitrogen);
  file.linef("Oxygen=%.*f", 6, e.oxygen);
  file.linef("Electron=%.*f", 6, e.electron);
  file.linef("C_term=%.*f", 6, cterm);
  file.linef("N_term=%.*f", 6, nterm);

  // Variable modifications by number: the terminal records first (a later
  // one replaces an earlier one), then the residue records (the first one
  // of a number replaces a terminal block; later ones are skipped).
  const auto titleOfNumber = [&](int n) {
    // Modification numbers count from 1, the vector from 0; a number out of range gives an empty
    // title.
    return n >= 1 && n <= c.countVariable() ? c.variableRecords[n - 1]->title : std::string();
  };
  // The map sorts by number, so the blocks come out in ascending order whichever record type they
  // came from.
  std::map<int, variable_block> blocks;
  for (int i = 1; i <= c.countSingleTerminal() && i < static_cast<int>(c.terminalRecords.size()); ++i) {
    const modification& record = *c.terminalRecords[i];
    variable_block b;
    const bool nterm = record.ntermIndex == record.index;
    const terminal_part& part = nterm ? record.nterm : record.cterm;
    // Terminal masses include the group of the unmodified end, which is taken off to get the
    // shift: an N-terminal 43.018390 less hydrogen's 1.007825 gives 42.010565.
    b.delta = nterm ? record.nterm.mass[t] - e.hydrogen : record.cterm.mass[t] - e.hydroxyl;
    b.primaryLoss = part.defaultLoss[t];
    b.losses = &part.losses;
    b.name = titleOfNumber(record.index);
    b.record = &record;
    blocks[record.index] = b;
  }
  std::set<int> fromResidue;
  for (const auto& record : c.residueVariableRecords) {
    // The set holds residue numbers only, so a terminal block doesn't stop the first residue
    // record from replacing it. For records numbered 2, 2, 3 the second is skipped.
    if (!fromResidue.insert(record->index).second) continue;
    // The values are matched to variable_block by position, so the order of its fields matters.
    blocks[record->index] = {record->residueDelta[t], titleOfNumber(record->index), record->defaultResidueLoss[t],
                             record.get(), &record->residueLosses};
  }
  for (const auto& [n, b] : blocks) {
    file.linef("delta%d=%.*f,%s", n, 6, b.delta, b.name.c_str());
    file.linef("NeutralLoss%d=%.*f", n, 6, b.primaryLoss);
    const loss_list& losses = *b.losses;
    if (losses.count() > 1) {
      std::string master, slave;
      // Starts at 1, so loss 0 appears in neither list. The others are split by their master flag,
      // and an empty list gets no line.
      for (int k = 1; k < losses.count(); ++k) {
        std::string& out = losses.master[k] ? master : slave;
        if (!out.empty()) out += ',';
        appendf(out, "%.*f", 6, static_cast<double>(losses.fixedPoint[t][k]) / kFixedPointScale);
      }
      if (!master.empty()) file.linef("NeutralLoss%d_master=%s", n, master.c_str());
      if (!slave.empty()) file.linef("NeutralLoss%d_slave=%s", n, slave.c_str());
    }
    if (!b.record->requiredPeptideLosses[t].empty())
      file.linef("ReqPepNeutralLoss%d=%s", n, joinLosses(b.record->requiredPeptideLosses[t]).c_str());
    if (!b.record->peptideLosses[t].empty())
      file.linef("PepNeutralLoss%d=%s", n, joinLosses(b.record->peptideLosses[t]).c_str());
  }

  int k = 0;
  for (const auto& record : c.fixedRecords) {
    // Counts each fixed record, even one that matches no branch below, so the number is the
    // record's place in fixedRecords.
    ++k;
    double loss = 0;
    if (record->residueModification) {
      file.linef("FixedMod%d=%.*f,%s", k, 6, record->residueDelta[t], record->title.c_str());
      std::string residues;
      for (int letter = 0; letter < modification::kResidueCount; ++letter)
        if (record->residueFlags['A' + letter]) residues += static_cast<char>('A' + letter);
      file.linef("FixedModResidues%d=%s", k, residues.c_str());
      loss = record->defaultResidueLoss[t];
    } else if (record->isNterminal()) {
      file.linef("FixedMod%d=%.*f,%s", k, 6, record->nterm.mass[t] - e.hydrogen, record->title.c_str());
      file.linef("FixedModResidues%d=N_term", k);
    } else if (record->isCterminal()) {
      file.linef("FixedMod%d=%.*f,%s", k, 6, record->cterm.mass[t] - e.hydroxyl, record->title.c_str());
      file.linef("FixedModResidues%d=C_term", k);
    }
    // A terminal record uses its N-terminal default loss, or the C-terminal one when that is zero.
    // If both are zero no loss line is written.
    if (!record->residueModification)
      loss = record->nterm.defaultLoss[t] != 0 ? record->nterm.defaultLoss[t] : record->cterm.defaultLoss[t];
    if (loss != 0) file.linef("FixedModNeutralLoss%d=%.*f", k, 6, loss);
  }

  // Ignore masses: the terminal records first, then the residue records.
  int ignore = 0;
  // One counter runs through both record groups, so numbering continues from the terminal to the
  // residue records. Records sharing a modification number are not merged here.
  const auto ignoreLines = [&](const modification& record) {
    for (double mass : record.ignoreMasses[t]) file.linef("Ignore%d=%.*f", ++ignore, 6, mass);
  };
  for (int i = 1; i <= c.countSingleTerminal() && i < static_cast<int>(c.terminalRecords.size()); ++i)
    ignoreLines(*c.terminalRecords[i]);
  for (const auto& record : c.residueVariableRecords) ignoreLines(*record);
}

void writeQuantitation(line_file& file, const results_head& head) {
  // head.groups and head.quantitation must be set. An unknown method name writes nothing;
  // otherwise a new document holds just this method.
  const tqm_methodType* method = head.quantitation->getMethodByName(head.groups->methodName);
  if (!method) return;
  vx_quantitation_file document;
  document.addMethod(*method);
  file.textBlock(document.getXmlString(), true);
}

// The unimod document with its elements and amino acids and, of its
// modifications, only those the search used; the rest is never copied.
void writeUnimod(line_file& file, const results_head& head) {
  vx_unimod_file document;
  for (int i = 0; i < head.unimod->countElements(); ++i) {
    document.addElement(*head.unimod->getElementByNumber(i));
  }
  for (int i = 0; i < head.unimod->countAminoAcids(); ++i) {
    document.addAminoAcid(*head.unimod->getAminoAcidByNumber(i));
  }
  // Without a component the document still goes out, with elements and amino acids but no
  // modifications.
  if (const mass_component* component = numberingComponent(head.groups)) {
    std::vector<std::string> names;
    for (const auto& record : component->fixedRecords) names.push_back(record->title);
    for (const auto& record : component->variableRecords) names.push_back(record->title);
    for (const std::string& name : names) {
      const std::string title = titleOf(name);
      // Titles can coincide once the site is removed: "Oxidation (M)" and "Oxidation (W)" add one
      // entry. A title that unimod doesn't know is skipped without a message.
      if (document.getModificationByName(title)) continue;
      if (const umod_mod_t* mod = head.unimod->getModificationByName(title)) document.addModification(*mod);
    }
  }
  file.textBlock(document.getXmlString(), true);
}

void writeProperties(line_file& file, const vx_customproperty& properties) {
  // Each property is written with its own stored delimiter instead of a fixed one.
  for (int i = 0; i < properties.countProperties(); ++i)
    file.line(properties.getPropertyName(i) + properties.getPropertyDelimiter(i) + properties.getPropertyValue(i));
  // The asterisk line closes the list and is written even when there are no properties.
  file.line("*");
}

}  // namespace vendrax
