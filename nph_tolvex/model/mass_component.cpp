/*
 * Builds the element, residue and modification tables that one search component uses for mass
 * arithmetic, as doubles and as rounded fixed-point integers. Masses are read from the document,
 * the fixed records are merged and folded into the residue tables, and the variable records are
 * then sorted into terminal and residue lists. The order matters: terminal records start as copies
 * of the merged fixed record, and the bit masks and index maps rest on positions in the finished
 * lists. During the search, two const methods read these results to select permitted records and
 * to translate position codes.
 */
#include "nph_tolvex/model/mass_component.h"

#include <algorithm>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/request_context.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "quorlib/chemistry/vx_masses_file.h"
#include "quorlib/chemistry/vx_mod_file.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "quorlib/xml/tqm_types.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace vendrax {

namespace {

// The one must be 64 bits wide, because masks over up to 64 records need bits 32 to 63, which a
// plain int cannot reach. The argument must lie in 0 to 63.
constexpr std::uint64_t bit(int i) { return std::uint64_t{1} << i; }

// Every modification of the document except the amino-acid substitutions
// (visible and hidden), and the substitutions alone.
constexpr int kOrdinaryModifications = 3;
constexpr int kSubstitutions = 4;

void removeTitled(modification_list& list, const std::string& title) {
  std::erase_if(list, [&](const std::unique_ptr<modification>& m) { return m->title == title; });
}

bool hasTitle(const modification_list& list, const std::string& title) {
  return std::any_of(list.begin(), list.end(), [&](const auto& m) { return m->title == title; });
}

// The index of the first record of the list with the title; -1 when none.
int indexOfTitle(const modification_list& list, const std::string& title) {
  for (const std::unique_ptr<modification>& m : list) {
    if (m->title == title) return m->index;
  }
  return -1;
}

}  // namespace

// Index 0 is a valid position in the fixed list, so -1 has to mark "no exclusive modification";
// the two arrays have no initializer in the class and would otherwise hold indeterminate values.
mass_component::mass_component() : mergedFixed(std::make_unique<modification>(*this)) {
  exclusiveResidueIndex.fill(-1);
  ownExclusiveResidueIndex.fill(-1);
  // The low end starts at the largest peptide mass while the high end starts at 0, so the window
  // is empty until real limits are stored.
  residueSumLow = toFixedPoint(kMaxPeptideMass);
  for (int t = 0; t < 2; ++t) {
    masses[t].c13Difference = kDefaultC13Difference[t];
    fixed[t].c13Difference = toFixedPoint(kDefaultC13Difference[t]);
  }
}

mass_component::~mass_component() = default;

// ---------------------------------------------------------------- building

bool mass_component::setMasses(const vx_unimod_file& unimod, vx_unimod_file& copy, bool& isotopesApplied,
                               const std::string& methodName, const tqm_componentType* component,
                               const request_context& context) {
  job_ = context.jobNumber;
  isotopesApplied = false;
  const vx_unimod_file* document = &unimod;
  if (component && component->countIsotopes() > 0) {
    copy.assignFrom(unimod);
    // Substitutions act on the copy one after another, so a later one sees the masses left by
    // earlier ones. After A takes the mass of B and B that of C, A still has B's former mass; in
    // the opposite order A ends up with C's.
    for (int i = 0; i < component->countIsotopes(); ++i) {
      const tqm_isotopeType* isotope = component->getIsotope(i);
      if (!isotope || isotope->getOld().empty()) continue;
      isotopesApplied = true;
      for (const std::string& symbol : {isotope->getOld(), isotope->getNew()}) {
        if (copy.getElementByName(symbol)) continue;
        error_reporter::report(ERR_ISOTOPE_ELEMENT_NOT_FOUND, job_, symbol.c_str(), methodName.c_str());
        return false;
      }
      // Taken by value, and the masses are passed on as text, so no conversion to a number and
      // back intervenes. The replaced element keeps its symbol, which lets compositions that name
      // it pick up the new mass.
      const umod_elem_t replacement = *copy.getElementByName(isotope->getNew());
      umod_elem_t* replaced = copy.getElementByName(isotope->getOld());
      replaced->setMonoMass(replacement.getMonoMassText());
      replaced->setAvgeMass(replacement.getAvgeMassText());
    }
    if (isotopesApplied) {
      // The loop above changed element entries alone. The masses built from elements have to be
      // renewed before the masses file below is read from the copy.
      copy.replaceMassesFromElements();
      document = &copy;
    }
  }

  const vx_masses_file file(*document);
  const umod_elem_t* c13 = document->getElementByName("C13");
  for (int t = 0; t < 2; ++t) {
    element_masses& m = masses[t];
    m.hydrogen = file.getHydrogenMass(t);
    m.carbon = file.getCarbonMass(t);
    m.nitrogen = file.getNitrogenMass(t);
    m.oxygen = file.getOxygenMass(t);
    m.electron = file.getElectronMass();
    // Without a C13 element in the document the built-in difference for this mass type is used, so
    // the field is set either way.
    m.c13Difference = c13 ? (t == 0 ? c13->getMonoMass() : c13->getAvgeMass()) - m.carbon : kDefaultC13Difference[t];
    m.hydroxyl = m.oxygen + m.hydrogen;
    m.carbonMonoxide = m.carbon + m.oxygen;
    m.ammonia = 3 * m.hydrogen + m.nitrogen;
    m.water = m.oxygen + 2 * m.hydrogen;

    fixedResidue[t].fill(0);
    for (int letter = 0; letter < modification::kResidueCount; ++letter) {
      residueMass[t][letter] = afterLossMass[t][letter] = file.getResidueMass(t, static_cast<char>('A' + letter));
      fixedResidue[t]['A' + letter] = toFixedPoint(residueMass[t][letter]);
    }

    // Group masses are rounded from the double sums, not added up from rounded elements.
    // Monoisotopic water is 18.010565, which gives 1180340, whereas rounded oxygen 1048243 plus
    // twice rounded hydrogen 66049 would give 1180341.
    fixed_point_masses& f = fixed[t];
    f.hydrogen = toFixedPoint(m.hydrogen);
    f.hydroxyl = toFixedPoint(m.hydroxyl);
    f.carbonMonoxide = toFixedPoint(m.carbonMonoxide);
    f.ammonia = toFixedPoint(m.ammonia);
    f.water = toFixedPoint(m.water);
    f.electron = toFixedPoint(m.electron);
    f.carbon = toFixedPoint(m.carbon);
    f.oxygen = toFixedPoint(m.oxygen);
    f.nitrogen = toFixedPoint(m.nitrogen);
    f.c13Difference = toFixedPoint(m.c13Difference);
  }
  // Until applyFixedToMasses chooses the search's mass type, the after-loss
  // table holds the average masses.
  fixedAfterLoss.fill(0);
  for (int letter = 0; letter < modification::kResidueCount; ++letter) {
    fixedAfterLoss['A' + letter] = toFixedPoint(afterLossMass[1][letter]);
  }
  return true;
}

// Returns null when the list is full, the title is not in the document, or the record cannot be
// filled; in those cases the list is unchanged. The list owns the record. The returned pointer
// survives growth of the list, since the list holds pointers, but not removal of the record.
modification* mass_component::appendRecord(modification_list& list, int limit, const vx_unimod_file& unimod,
                                           const vx_modification& definition, bool local, int kind,
                                           const request_context& context) {
  if (static_cast<int>(list.size()) >= limit) {
    error_reporter::report(ERR_TOO_MANY_MODS_IN_SEARCH, context.jobNumber, limit);
    return nullptr;
  }
  const vx_modification* source = &definition;
  vx_modification rebuilt;
  if (!local) {
    // Rebuilding by title makes the record take its data from the document passed in, which may be
    // the isotope-adjusted copy, rather than from the caller's definition.
    if (!rebuilt.setFromUnimodByName(definition.getTitle(), unimod)) {
      error_reporter::report(ERR_NO_SUCH_MOD, context.jobNumber, definition.getTitle().c_str());
      return nullptr;
    }
    source = &rebuilt;
  }
  auto record = std::make_unique<modification>(*this);
  if (!record->fillFromDefinition(*source, kind, context)) return nullptr;
  list.push_back(std::move(record));
  return list.back().get();
}

// A definition that is null or refused is passed over and the loop goes on with the next. The
// local flags may be shorter than the definitions; a definition without a flag is treated as not
// local.
void mass_component::addFixedModifications(const vx_unimod_file& unimod, const vx_modification_list& definitions,
                                           const std::vector<bool>& local, const request_context& context) {
  for (int i = 0; i < definitions.countModifications(); ++i) {
    const vx_modification* definition = definitions.getModificationByNumber(i);
    if (!definition) continue;
    appendRecord(fixedRecords, kMaxFixedRecords, unimod, *definition, i < static_cast<int>(local.size()) && local[i],
                 modification::kFixed, context);
  }
}

void mass_component::addVariableModifications(const vx_unimod_file& unimod, const vx_modification_list& definitions,
                                              const std::vector<bool>& local, bool reference,
                                              const search_params& params, const request_context& context) {
  const int limit = params.twoPassErrorTolerant ? params.maxErrorTolerantVarMods : params.maxVarMods;
  const int queryOnly = static_cast<int>(params.queryOnlyModNames.size());
  const bool clusterNode = isClusterNode(getCommonClusterConfig());
  for (int i = 0; i < definitions.countModifications(); ++i) {
    const vx_modification* definition = definitions.getModificationByNumber(i);
    if (!definition) continue;
    // Modifications named by queries alone do not count against the user's limit. With a limit of
    // 9 and 2 such names, a list of 10 still accepts one more (10 - 2 + 1 = 9), but a list of 11
    // refuses it (10 > 9). The message is repeated for each refused definition.
    if (!reference && !clusterNode && limit < countVariable() - queryOnly + 1) {
      error_reporter::report(ERR_TOO_MANY_ITERATED_MODS, context.jobNumber,
                             params.twoPassErrorTolerant ? "an error tolerant search" : "a standard search", limit);
      continue;
    }
    appendRecord(variableRecords, kMaxVariableRecords, unimod, *definition,
                 i < static_cast<int>(local.size()) && local[i], modification::kVariable, context);
  }
}

// Exclusive records share the fixed list, so applyFixedToMasses merges them like fixed ones. The
// stored positions stay valid only while that list is neither reordered nor thinned out. If two
// definitions claim the same site, the later one takes over the index.
void mass_component::addExclusiveModifications(const vx_unimod_file& unimod, const vx_modification_list& definitions,
                                               const std::vector<bool>& local, const request_context& context) {
  for (int i = 0; i < definitions.countModifications(); ++i) {
    const vx_modification* definition = definitions.getModificationByNumber(i);
    if (!definition) continue;
    const modification* record =
        appendRecord(fixedRecords, kMaxFixedRecords, unimod, *definition,
                     i < static_cast<int>(local.size()) && local[i], modification::kExclusive, context);
    if (!record) continue;
    // The record was just appended, so it is the last in the fixed list. A refused definition has
    // already been skipped, since this position would then belong to an older record.
    const int position = countFixed() - 1;
    switch (definition->getModificationType()) {
      case vx_modification::kNterm:
        exclusiveNtermIndex = ownExclusiveNtermIndex = position;
        break;
      case vx_modification::kCterm:
        exclusiveCtermIndex = ownExclusiveCtermIndex = position;
        break;
      case vx_modification::kResidues:
        for (int code = 'A'; code <= 'Z'; ++code) {
          if (!record->residueFlags[code]) continue;
          exclusiveResidueIndex[code] = ownExclusiveResidueIndex[code] = position;
          hasExclusiveResidues = true;
        }
        break;
      default:
        break;
    }
  }
}

void mass_component::addErrorTolerantModifications(const vx_unimod_file& unimod, const search_params& params,
                                                   const request_context& context) {
  // Records are made here directly and not through appendRecord, so no list limit applies and
  // nothing is rebuilt by title. A definition that cannot be filled is left out without ending the
  // pass.
  auto addAll = [&](int kinds, bool substitution) {
    const vx_mod_file file(unimod, kinds);
    for (int i = 0; i < file.countModifications(); ++i) {
      auto record = std::make_unique<modification>(*this);
      if (!record->fillFromDefinition(*file.getModificationByNumber(i), modification::kErrorTolerant, context)) continue;
      record->substitution = substitution;
      errorTolerantRecords.push_back(std::move(record));
    }
  };
  if (!params.noSubstitutions) addAll(kSubstitutions, true);
  addAll(kOrdinaryModifications, false);
}

// ---------------------------------------------------------------- finishing

void mass_component::dropQueryOnlyVariable(const std::vector<std::string>& queryOnlyNames, int n) {
  const int count = static_cast<int>(queryOnlyNames.size());
  // The start is clamped to 0, so an n above the number of names removes them all. With 3 names
  // and n = 1, just the name at index 2 goes. This has to happen before finishVariable, which
  // derives bits and indexes from positions in the variable list.
  for (int i = std::max(0, count - n); i < count; ++i) removeTitled(variableRecords, queryOnlyNames[i]);
}

// Expects the fixed and exclusive records to be complete, and must run before finishVariable,
// whose terminal records copy the merged record. The merged record is reset first, so a repeated
// call does not add the same modifications twice.
void mass_component::applyFixedToMasses(const search_params& params) {
  const int massType = massTableIndex(params.massType);
  mergedFixed->reset();
  for (const std::unique_ptr<modification>& record : fixedRecords) {
    record->updateFixedPoint(massType);
    mergedFixed->mergeFrom(*record, true);
  }
  mergedFixed->updateFixedPoint(massType);
  for (int letter = 0; letter < modification::kResidueCount; ++letter) {
    // The merged record holds full residue masses, not differences, so they replace the table
    // entry. Zero in both mass types means that no fixed modification touches the letter, and the
    // document's mass stays.
    if (mergedFixed->residueMass[0][letter] != 0 || mergedFixed->residueMass[1][letter] != 0) {
      for (int t = 0; t < 2; ++t) {
        residueMass[t][letter] = mergedFixed->residueMass[t][letter];
        fixedResidue[t]['A' + letter] = toFixedPoint(residueMass[t][letter]);
      }
    }
    // Done for all letters, changed or not, so the two tables agree. A merged serine mass of
    // 166.998 with a loss of 97.977 leaves 69.021 after the loss.
    for (int t = 0; t < 2; ++t) afterLossMass[t][letter] = residueMass[t][letter] - mergedFixed->residueLoss[t][letter];
    fixedAfterLoss['A' + letter] = toFixedPoint(afterLossMass[massType][letter]);
  }
}

void mass_component::finishErrorTolerant(const search_params& params, const request_context& context,
                                         const engine_options& options) {
  errorTolerantStage_ = context.errorTolerantStage(params.singlePassErrorTolerant);
  if (!errorTolerantStage_) return;
  // Such a title is already applied or already tried as a variable modification, so testing it
  // again would repeat the same match.
  std::erase_if(errorTolerantRecords, [&](const std::unique_ptr<modification>& m) {
    return hasTitle(fixedRecords, m->title) || hasTitle(variableRecords, m->title);
  });
  reduceAgainstFixed(massTableIndex(params.massType), errorTolerantRecords, fixedRecords);
  if (params.singlePassErrorTolerant && options.ErrTolMaxAccessions != 0) {
    const std::size_t entries = params.accessions.size();
    // A limit of 0 switches the check off. Otherwise an empty accession list is reported just like
    // one that is too long: with a limit of 50, counts of 0 and 51 give the message and 1 to 50 do
    // not. The method only reports; it does not stop the search itself.
    if (entries == 0 || entries > static_cast<std::size_t>(options.ErrTolMaxAccessions)) {
      error_reporter::report(ERR_TOOMANYACCESSIONS, context.jobNumber, options.ErrTolMaxAccessions);
    }
  }
}

// The steps depend on each other. The reduction comes before the count is checked and the bits are
// assigned, the terminal step also fills the residue list that the next step reworks, and the loss
// flags are read from the lists after they have been cut to size.
void mass_component::finishVariable(const search_params& params, const request_context& context) {
  const int massType = massTableIndex(params.massType);
  reduceAgainstFixed(massType, variableRecords, fixedRecords);
  if (countVariable() > kMaxVariableRecords) {
    error_reporter::report(ERR_TOO_MANY_MODS_IN_SEARCH, context.jobNumber, kMaxVariableRecords);
    // Cutting the list here keeps i - 1 at 63 or below in the mask loop and in
    // buildTerminalRecords, where each variable modification takes one bit of a 64-bit mask.
    variableRecords.resize(kMaxVariableRecords);
  }
  permittedVariableMask = 0;
  for (int i = 1; i <= countVariable(); ++i) {
    const std::vector<std::string>& queryOnly = params.queryOnlyModNames;
    if (std::find(queryOnly.begin(), queryOnly.end(), variableRecords[i - 1]->title) == queryOnly.end()) {
      permittedVariableMask |= bit(i - 1);
    }
  }
  buildTerminalRecords(massType);
  // The count leaves out the base record, hence the + 1: 63 combinations and the base record fill
  // the 64 places. Pairs stand at the end of the list, so they are the first to be cut.
  if (countTerminalCombinations() + 1 > kMaxTerminalRecords) {
    error_reporter::report(ERR_TOO_MANY_COMBINATIONS, context.jobNumber, kMaxTerminalRecords);
    terminalRecords.resize(kMaxTerminalRecords);
  }
  buildResidueVariableRecords();
  if (countResidueVariable() > kMaxResidueVariableRecords) {
    error_reporter::report(ERR_TOO_MANY_COMBINATIONS, context.jobNumber, kMaxResidueVariableRecords);
    // Duplicates were sorted to the end and are cut first. A duplicate that remains still finds
    // its equivalent in the table, because the distinct records all stand before it.
    residueVariableRecords.resize(kMaxResidueVariableRecords);
  }
  setPeptideLossFlags();
}

// Variable modification i keeps index i and bit i - 1 in whichever list it lands, and pairs are
// numbered from the variable count + 1. With 1 on the N-terminus, 2 on a residue and 3 on the
// C-terminus, the terminal list is base, 1, 3 and, if they do not conflict, a pair with index 4
// and mask binary 101; the residue list holds 2.
void mass_component::buildTerminalRecords(int massType) {
  terminalRecords.clear();
  residueVariableRecords.clear();
  singleTerminalCount = 0;
  terminalRecords.push_back(std::make_unique<modification>(*this));
  terminalRecords[0]->copyFrom(*mergedFixed, true, true);

  for (int i = 1; i <= countVariable(); ++i) {
    const modification& variable = *variableRecords[i - 1];
    auto record = std::make_unique<modification>(*this);
    if (variable.isNterminal() || variable.isCterminal()) {
      // Starting from the merged fixed record makes a terminal record a complete state, fixed
      // changes included, so a later user need not add the base record to it.
      record->copyFrom(*mergedFixed, false, false);
      record->index = i;
      record->mergeFrom(variable, false);
      record->updateFixedPoint(massType);
      if (variable.isNterminal()) record->ntermIndex = i;
      if (variable.isCterminal()) record->ctermIndex = i;
      record->variableMask = bit(i - 1);
      terminalRecords.push_back(std::move(record));
      ++singleTerminalCount;
    } else {
      record->copyFrom(variable, true, true);
      record->index = i;
      record->variableMask = bit(i - 1);
      residueVariableRecords.push_back(std::move(record));
    }
  }

  // Pairs of a terminal record with an earlier one it does not conflict with.
  int nextIndex = countVariable() + 1;
  // The bound is the number of single records, not the size of the growing list, so pairs are not
  // combined again and no record holds three modifications.
  for (int later = 2; later <= singleTerminalCount; ++later) {
    for (int earlier = 1; earlier < later; ++earlier) {
      const modification& first = *terminalRecords[earlier];
      const modification& second = *terminalRecords[later];
      if (second.conflictsWith(first, 1, 1, 1) != 0) continue;
      std::unique_ptr<modification> pair = first.copy();
      pair->mergeFrom(second, false);
      pair->updateFixedPoint(massType);
      pair->variableMask = first.variableMask | second.variableMask;
      const bool known = std::any_of(terminalRecords.begin(), terminalRecords.end(),
                                     [&](const auto& t) { return !pair->differsFrom(*t); });
      // Skipped before an index is taken, so the pair indexes have no gaps.
      if (known) continue;
      pair->index = nextIndex++;
      terminalRecords.push_back(std::move(pair));
    }
  }
}

// Leaves one distinct record per shared residue, with the others marked as its duplicates. Take
// record 1 on S and T and record 2 on S. Record 1 is divided into S and T pieces, and record 2
// becomes a duplicate because its index is higher. The final order is 1/S, 1/T, 2/S, the distinct
// count is 2, and 2/S has equivalentIndex 0.
void mass_component::buildResidueVariableRecords() {
  modification_list& records = residueVariableRecords;
  // A record on several residues that shares one with another record is
  // divided into one record per residue; the pieces take part in the later
  // comparisons, the divided record is dropped below.
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The size is read anew on each round, so appended pieces are visited too, but they cover one
    // residue and need no division. Access is by index because appending can move the list's
    // storage.
    if (records[i]->split || records[i]->residueCount < 2) continue;
    bool shares = false;
    for (std::size_t j = 0; j < records.size() && !shares; ++j) {
      shares = j != i && !records[j]->split && records[i]->sharesResidue(*records[j]);
    }
    if (!shares) continue;
    records[i]->split = true;
    for (int code = 'A'; code <= 'Z'; ++code) {
      if (!records[i]->residueFlags[code]) continue;
      std::unique_ptr<modification> piece = records[i]->copy();
      piece->split = false;
      piece->keepResidues([code](int c) { return c == code; });
      records.push_back(std::move(piece));
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      modification& a = *records[i];
      modification& b = *records[j];
      // Every pair that shares a residue is compared, so all but the lowest index are marked. For
      // equal indexes the later position is marked, which still leaves one distinct record.
      if (a.split || b.split || !a.sharesResidue(b)) continue;
      (a.index > b.index ? a : b).duplicate = true;
    }
  }
  // The stable sort keeps pieces of one record, which have equal indexes, in residue order A to Z.
  // Positions are final only after the divided records are erased, so equivalentIndex is set after
  // that.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    if (a->split != b->split) return !a->split;
    if (a->duplicate != b->duplicate) return !a->duplicate;
    return a->index < b->index;
  });
  std::erase_if(records, [](const auto& r) { return r->split; });
  distinctResidueVariableCount = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    modification& record = *records[i];
    if (!record.duplicate) {
      record.equivalentIndex = static_cast<int>(i);
      ++distinctResidueVariableCount;
      continue;
    }
    for (std::size_t j = 0; j < records.size(); ++j) {
      // Comparing the first residue is enough, since records that still share a residue after the
      // division cover just that one.
      if (!records[j]->duplicate && records[j]->nthResidue(0) == record.nthResidue(0)) {
        record.equivalentIndex = static_cast<int>(j);
        break;
      }
    }
  }
}

void mass_component::setPeptideLossFlags() {
  peptideNeutralLosses = requiredPeptideNeutralLosses = false;
  for (const modification_list* list : {&residueVariableRecords, &terminalRecords, &fixedRecords, &errorTolerantRecords}) {
    for (const std::unique_ptr<modification>& record : *list) {
      // A required loss sets both flags, so the general flag is true whenever the required one is.
      if (record->hasRequiredPeptideLosses()) peptideNeutralLosses = requiredPeptideNeutralLosses = true;
      if (record->hasPeptideLosses()) peptideNeutralLosses = true;
    }
  }
}

void mass_component::mapIndexes(const mass_component& reference) {
  // Entries left at 0 make fillModPositions turn an unmatched code into 0, the code for no
  // modification. The reference must have been through finishVariable, because its terminal and
  // residue lists are searched for the titles.
  indexMap.assign(kIndexMapSize, 0);
  // The reference holds every modification of the search, so each title
  // is found there.
  auto referenceIndex = [&reference](const std::string& title) {
    const int terminal = indexOfTitle(reference.terminalRecords, title);
    return terminal >= 0 ? terminal : indexOfTitle(reference.residueVariableRecords, title);
  };
  auto map = [&](const modification& record) {
    const int index = referenceIndex(record.title);
    if (index >= 0) indexMap[record.index] = index;
  };
  // Pairs are left out: just the base record's successors up to the single count have an entry.
  // Their indexes are at most 64 and fit the 100 entries of the map.
  for (int i = 1; i <= singleTerminalCount; ++i) map(*terminalRecords[i]);
  for (const std::unique_ptr<modification>& record : residueVariableRecords) map(*record);
  // An exclusive modification is a fixed record here but is looked up among the reference's
  // variable ones. Reading the own positions and writing the other fields allows the mapping to be
  // run again. A title that is not found gives -1, which switches the exclusive handling off for
  // that site.
  auto mapOwn = [&](int own) { return own >= 0 ? referenceIndex(fixedRecords[own]->title) : -1; };
  exclusiveNtermIndex = mapOwn(ownExclusiveNtermIndex);
  exclusiveCtermIndex = mapOwn(ownExclusiveCtermIndex);
  for (int code = 0; code < 256; ++code) exclusiveResidueIndex[code] = mapOwn(ownExclusiveResidueIndex[code]);
}

// ---------------------------------------------------------------- during the search

bool mass_component::permitItMods(const std::vector<std::string>& names, std::uint64_t& residueMask,
                                  std::uint64_t& terminalMask) const {
  // Both masks are set before any name is checked, so on a false return they hold no residue
  // record and just the base terminal record. Bit 0 stays set in every outcome, as the base record
  // needs no permission.
  residueMask = 0;
  terminalMask = bit(0);
  std::uint64_t permitted = permittedVariableMask;
  for (const std::string& name : names) {
    bool found = false;
    for (int i = 0; i < countVariable(); ++i) {
      if (variableRecords[i]->title != name) continue;
      // There is no early exit after a match, so all variable records with the same title are
      // permitted.
      permitted |= bit(i);
      found = true;
    }
    if (!found) return false;
  }
  if (variableRecords.empty()) return true;
  // A record is usable when all the variable modifications in it are permitted. With modifications
  // 1 and 2 permitted (binary 011), a pair of 1 and 3 (binary 101) leaves 100 after masking and is
  // refused.
  for (int j = 0; j < countResidueVariable(); ++j) {
    if ((residueVariableRecords[j]->variableMask & ~permitted) == 0) residueMask |= bit(j);
  }
  for (int k = 1; k < static_cast<int>(terminalRecords.size()); ++k) {
    if ((terminalRecords[k]->variableMask & ~permitted) == 0) terminalMask |= bit(k);
  }
  return true;
}

// The code array needs length + 2 entries and is changed in place, so a second call would
// translate codes that are already translated. It must follow mapIndexes, since the exclusive
// indexes hold fixed-list positions before that.
void mass_component::fillModPositions(const char* sequence, unsigned char* codes, int length) const {
  auto mapped = [this](unsigned char code) {
    // Codes outside the map, such as 0 or 100 and above, pass through unchanged, as do all codes
    // while the map is still empty.
    const bool mappable = code >= 1 && code <= 126 && code < indexMap.size();
    return mappable ? static_cast<unsigned char>(indexMap[code]) : code;
  };
  // At the two ends the exclusive modification wins over whatever code is there. For a peptide of
  // 7 residues these are positions 0 and 8.
  for (const auto& [position, exclusive] : {std::pair{0, exclusiveNtermIndex}, {length + 1, exclusiveCtermIndex}}) {
    codes[position] = exclusive >= 0 ? static_cast<unsigned char>(exclusive) : mapped(codes[position]);
  }
  for (int position = 1; position <= length; ++position) {
    const int exclusive = exclusiveResidueIndex[static_cast<unsigned char>(sequence[position - 1])];
    // On a residue the exclusive modification fills an empty position only; a code that was
    // already placed is translated and kept.
    if (codes[position] == 0) {
      if (exclusive >= 0) codes[position] = static_cast<unsigned char>(exclusive);
    } else {
      codes[position] = mapped(codes[position]);
    }
  }
}

}  // namespace vendrax
