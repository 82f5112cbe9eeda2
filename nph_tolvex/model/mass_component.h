// Everything the search needs to compute peptide and fragment masses under
// one combination of modification groups: the element, group and residue
// masses with the fixed modifications applied; the records of the fixed,
// variable, exclusive and error-tolerant modifications; the terminal records
// (the base record and the terminal variable modifications with their
// pairs); the residue variable records prepared for placement; fixed-point
// tables and ion-series constants for the search's mass type; and the query
// mass index of the current block.
//
// The modification groups build one component per quantitation component
// (or one without a method) plus a reference component that holds every
// modification of the search. Built, finished and prepared on the main
// thread; the search threads read a component without locks.
//
// Order of use: setMasses, addFixedModifications, addVariableModifications,
// addExclusiveModifications (a quantitation component), optionally
// addErrorTolerantModifications; then dropQueryOnlyVariable,
// applyFixedToMasses, finishErrorTolerant, finishVariable, mapIndexes; per
// stage computeMassConstants; per block prepareFixedPointMasses and
// setMassLimits.
//
// Mass type index: 0 monoisotopic, 1 average. Tables indexed by character
// code have 256 entries and hold 0 (masses) or -1 (indexes) outside 'A' to
// 'Z'. Fixed point is toFixedPoint (value x 65536 + 0.5, truncated).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nph_tolvex/model/component_masses.h"
#include "nph_tolvex/model/modification.h"

namespace vendrax {

class tqm_componentType;
class vx_modification_list;
class vx_unimod_file;
struct block_query_windows;
struct engine_options;
struct request_context;
struct search_params;

// The ion-series constants of computeMassConstants, in their order.
enum mass_constant : int {
  kConstCO,                  // CO
  kConstH,                   // H
  kConst2H,                  // 2H
  kConst3H,                  // 3H
  kConstH2O,                 // H2O
  kConstNH3,                 // NH3
  kConstC,                   // C
  kConstO,                   // O
  kConstN,                   // N
  kConstHLessCO,             // H - CO
  kConstHPlusCO,             // H + CO
  kConstCOPlusH2O,           // CO + H2O
  kConstHLessCOH2O,          // H - (CO + H2O)
  kConstCOPlusNH3,           // CO + NH3
  kConstHLessCONH3,          // H - (CO + NH3)
  kConstHLessH2O,            // H - H2O
  kConstHLessNH3,            // H - NH3
  kConstHPlusNH3,            // H + NH3
  kConst2HLessNH3,           // 2H - NH3
  kConst3HLessNH3,           // 3H - NH3
  kConst2HLessH2O,           // 2H - H2O
  kConst3HLessH2O,           // 3H - H2O
  kConstC3H5NO,              // 3C + 5H + N + O
  kConstC4H7NO,              // C3H5NO + C + 2H
  kConstC5H9NO,              // C3H5NO + 2C + 4H
  kConstC3H5NO2,             // C3H5NO + O
  kConstC2HNO,               // C + NH3 + CO - 2H
  kConstC3H2O,               // 3C + H2O
  kConstC4H4O,               // 4H + 4C + O
  kConstC5H6O,               // 5C + 6H + O
  kConstC3H2O2,              // 2H + 2O + 3C
  kMassConstantCount
};

class mass_component : public component_masses {
 public:
  static constexpr int kMaxFixedRecords = 1024;
  // One bit per variable modification in 64-bit masks.
  static constexpr int kMaxVariableRecords = 64;
  // One bit per terminal record in a query's permitted terminal mask.
  static constexpr int kMaxTerminalRecords = 64;
  static constexpr int kMaxResidueVariableRecords = 20;
  static constexpr int kIndexMapSize = 100;
  static_assert(kMaxVariableRecords < kIndexMapSize, "every variable index has an index map entry");
  // Default 13C less 12C differences, mono and average.
  static constexpr double kDefaultC13Difference[2] = {1.0033548, 0.9926548};

  mass_component();
  mass_component(const mass_component&) = delete;
  mass_component& operator=(const mass_component&) = delete;
  ~mass_component();

  // ---- building
  // Masses from the unimod document, with the quantitation component's
  // isotope substitutions when it has any (applied to copy, which is then
  // the document the later definitions come from; isotopesApplied tells).
  // False after message 498 (an isotope element missing from the document).
  bool setMasses(const vx_unimod_file& unimod, vx_unimod_file& copy, bool& isotopesApplied,
                 const std::string& methodName, const tqm_componentType* component,
                 const request_context& context);
  // Appends one fixed record per definition (kind 1), from the definition
  // itself when its local flag is set, else rebuilt from the document by its
  // title. Message 136 when the fixed list is full.
  void addFixedModifications(const vx_unimod_file& unimod, const vx_modification_list& definitions,
                             const std::vector<bool>& local, const request_context& context);
  // Appends variable records (kind 0) within the user's limit (message 138;
  // the reference component and a cluster node take them all) and the
  // list's room (message 136).
  void addVariableModifications(const vx_unimod_file& unimod, const vx_modification_list& definitions,
                                const std::vector<bool>& local, bool reference, const search_params& params,
                                const request_context& context);
  // Appends exclusive records (kind 2) to the fixed list and notes where the
  // exclusive terminal and residue modifications sit.
  void addExclusiveModifications(const vx_unimod_file& unimod, const vx_modification_list& definitions,
                                 const std::vector<bool>& local, const request_context& context);
  // Every modification of the document as an error-tolerant record (kind
  // 3): the amino-acid substitutions first, unless the database keeps them
  // out, then all others, hidden ones included.
  void addErrorTolerantModifications(const vx_unimod_file& unimod, const search_params& params,
                                     const request_context& context);

  // ---- finishing
  // Removes the variable records of the last n query-only names.
  void dropQueryOnlyVariable(const std::vector<std::string>& queryOnlyNames, int n);
  // Merges the fixed records into the merged fixed record and applies its
  // residue masses and losses to the residue tables.
  void applyFixedToMasses(const search_params& params);
  // In an error-tolerant stage: drops error-tolerant records that repeat a
  // fixed or variable title, reduces the rest against the fixed records and
  // checks the number of entries searched (message 365).
  void finishErrorTolerant(const search_params& params, const request_context& context,
                           const engine_options& options);
  // Reduces the variable records against the fixed ones and builds the
  // terminal records, their pairs and the residue variable records
  // (messages 136 and 9 when a table overflows); then the component's two
  // peptide-loss flags.
  void finishVariable(const search_params& params, const request_context& context);
  // The index map into the reference component's numbering, and the
  // exclusive indexes in that numbering.
  void mapIndexes(const mass_component& reference);

  // ---- preparing (per stage, per block of queries)
  // The ion-series constants of the mass type.
  void computeMassConstants(int massType);
  // The terminal sums, the residue-sum window and the widened residue
  // tables of the block.
  void prepareFixedPointMasses(const search_params& params, const block_query_windows& queries);
  // The query mass index of the block; returns the 13C allowance in bins.
  int setMassLimits(const search_params& params, const block_query_windows& queries);

  // ---- during the search
  // The residue variable records and terminal records a query naming these
  // IT_MODS may use (bit j: residue variable record j; bit k: terminal
  // record k, bit 0 the base record). False when a name matches no variable
  // record.
  bool permitItMods(const std::vector<std::string>& names, std::uint64_t& residueMask,
                    std::uint64_t& terminalMask) const;
  // Turns position codes (0 the N-terminus, 1 to length the residues, length
  // + 1 the C-terminus) into the reference component's numbering.
  void fillModPositions(const char* sequence, unsigned char* codes, int length) const;

  int jobNumber() const { return job_; }

  // Counts.
  int countFixed() const { return static_cast<int>(fixedRecords.size()); }
  int countVariable() const { return static_cast<int>(variableRecords.size()); }
  int countTerminalCombinations() const { return static_cast<int>(terminalRecords.size()) - 1; }
  int countSingleTerminal() const { return singleTerminalCount; }
  int countResidueVariable() const { return static_cast<int>(residueVariableRecords.size()); }
  int countDistinctResidueVariable() const { return distinctResidueVariableCount; }
  int countErrorTolerant() const { return static_cast<int>(errorTolerantRecords.size()); }

  std::string name;  // the quantitation component's name; empty otherwise

  // Reference numbering: this component's modification index to the
  // reference component's (empty until mapIndexes).
  std::vector<int> indexMap;
  int exclusiveNtermIndex = -1;  // reference numbering after mapIndexes
  int exclusiveCtermIndex = -1;
  std::array<int, 256> exclusiveResidueIndex;
  // The same in the component's own numbering: positions in the fixed list.
  int ownExclusiveNtermIndex = -1;
  int ownExclusiveCtermIndex = -1;
  bool hasExclusiveResidues = false;
  std::array<int, 256> ownExclusiveResidueIndex;
  // Bit (i - 1) for each variable modification i that not only queries name.
  std::uint64_t permittedVariableMask = 0;

  // Query mass index of the block (setMassLimits).
  int upperBin = 0;
  int lowerBin = 0;
  std::int64_t lowestPeptideMass = 0;
  std::int64_t highestPeptideMass = 0;
  std::vector<int> firstQuery;  // per 1/2 Da bin from the lower bin, -1 when none
  std::vector<int> lastQuery;
  std::int64_t lowestQueryMass = 0;
  std::int64_t highestQueryMass = 0;

  // Block tables (prepareFixedPointMasses), for the search's mass type.
  std::array<std::int64_t, 256> residueMinimum{};
  std::array<std::int64_t, 256> residueMaximum{};
  std::int64_t smallestTerminalSum = 0;
  std::int64_t largestTerminalSum = 0;
  std::int64_t smallestSubstitutionDelta = 0;
  std::int64_t largestSubstitutionDelta = 0;
  std::int64_t residueSumLow = 0;
  std::int64_t residueSumHigh = 0;
  // W - X, X - G, 3 x (D - B), 3 x (B - N) when ambiguous residues are
  // searched, else 0.
  std::array<std::int64_t, 4> ambiguityWidening{};

  // Masses with the fixed modifications applied.
  double residueMass[2][modification::kResidueCount] = {};
  std::array<std::int64_t, 256> fixedResidue[2]{};
  double afterLossMass[2][modification::kResidueCount] = {};
  std::array<std::int64_t, 256> fixedAfterLoss{};  // for the search's mass type
  std::array<std::int64_t, kMassConstantCount> massConstants{};

  // The records. Terminal record 0 is the base record (the merged fixed
  // record with its residues); then the single terminal variable records,
  // then their pairs.
  modification_list fixedRecords;  // fixed and exclusive (kind 2) records
  std::unique_ptr<modification> mergedFixed;
  modification_list variableRecords;
  modification_list terminalRecords;
  modification_list residueVariableRecords;
  modification_list errorTolerantRecords;
  int singleTerminalCount = 0;
  int distinctResidueVariableCount = 0;

  // Some record of the component (residue variable, terminal, fixed or
  // error-tolerant) carries peptide neutral losses (required or not); some
  // carries required ones.
  bool peptideNeutralLosses = false;
  bool requiredPeptideNeutralLosses = false;

 private:
  // A record of the definition appended to the list, or refused with
  // message 136 when the list already holds limit records.
  modification* appendRecord(modification_list& list, int limit, const vx_unimod_file& unimod,
                             const vx_modification& definition, bool local, int kind,
                             const request_context& context);
  void buildTerminalRecords(int massType);
  void buildResidueVariableRecords();
  void setPeptideLossFlags();
  void widenResidueRange(const modification& record, int massType);

  int job_ = 0;
  bool errorTolerantStage_ = false;  // finishErrorTolerant ran for an error-tolerant stage
};

}  // namespace vendrax
