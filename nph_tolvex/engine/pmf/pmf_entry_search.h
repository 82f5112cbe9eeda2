// The peptide mass fingerprint (PMF) search of one database entry.
//
// In PMF mode a search thread hands every entry and mass component to
// pmf_entry_search::search instead of a plain digest scan. The entry's
// prefix masses and cleavage-site list are built; a short entry (below 3000
// residues) is first screened: its enzymatic peptides (with the variable
// modifications of the component as terminal and residue alternatives) are
// looked up in the PMF queries' 2 Da bin index, and an optimistic bound of
// the score they could give is compared with the screening level, 0, the
// score a hit list keeps a hit above. The level is fixed, not the moving
// report level of the thread's hit list, so that whether an entry is
// scored, and where the score distributions count it, depends on the entry
// alone, not on the entries the thread happened to search before it. Only
// an entry that can reach it is digested and matched in full, by the
// thread's own scan (pmf_peptide_scan), and then scored as a protein by
// scorePmfProtein (match_probability.h): first from the per-length tables
// and, when that scores at least 10, again from the entry's own cleavage
// sites (the refining pass). Two matched queries that share one peptide
// range count once (the lower intensity group wins).
//
// pmf_search_tables holds what is built once per block before the threads
// start (read-only while they run); every thread owns one
// pmf_entry_search with its buffers and per-entry lists.
//
// The per-query fields of a protein_hit are indexed by the query list's
// index (from 1; entry 0 unused), as the thread's result sets keep them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nph_tolvex/engine/scoring/mod_site_statistics.h"

namespace vendrax {

struct block_plan;
class cleavage_rules;
class mass_component;
class match_probability_tables;
class protein_hit;
class query_list;
struct pmf_groups;

// One fragment of an entry between two cleavage sites: its first and last
// residue, its counts of "X" and of "B" or "Z", and how many following
// fragments a peptide starting here may extend over.
struct cleavage_segment {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::int32_t xCount = 0;
  std::int32_t bzCount = 0;
  std::int32_t allowance = 0;
};

// Appends the fragments of one rule pass: the enzyme cuts after residue i
// when it cuts between i and i + 1 in the pass; an initial "M" is a
// fragment of its own with allowance missedCleavages + 1; a stop "@" ends
// the fragment before it with allowance 0 and is skipped; the fragment
// reaching the end has allowance 0, every other one missedCleavages.
void appendCleavageSegments(const char* residues, int length, const cleavage_rules& enzyme, int pass,
                            int missedCleavages, std::vector<cleavage_segment>& segments);

// An entry as the search thread hands it over.
struct pmf_entry {
  const char* residues = nullptr;  // upper-case letters; "@" a stop of a translated frame
  int length = 0;
  int index = 0;
  int frame = 0;
};

// The thread's full match of an entry: the specific digest scan over the
// cleavage-site list, every peptide matched against all queries. It fills,
// per matched query, the record's matched state (2 without, 1 with missed
// cleavages), start, end (the last residue), best error, calculated mass
// and missed cleavages, and returns whether anything matched.
class pmf_peptide_scan {
 public:
  virtual ~pmf_peptide_scan() = default;
  virtual bool scanEntry(const pmf_entry& entry, const std::vector<cleavage_segment>& segments,
                         protein_hit& record) = 0;
};

// What the block's PMF search is built from.
struct pmf_search_setup {
  // The block's match probability tables, built before prepare.
  const match_probability_tables* probabilities = nullptr;
  query_list* queries = nullptr;
  const pmf_groups* groups = nullptr;
  const mass_component* component = nullptr;
  // The block's enzyme (required in PMF mode), missed cleavages, peptide
  // lengths, mass type and PMF switches.
  const block_plan* plan = nullptr;
};

// Built once per block (pmfPrepare), after the match probability tables. The
// length classes are the rows of the match probability tables; a query's
// chance in class c is that of a peptide of its residue estimate in a
// protein of the class's first length.
class pmf_search_tables {
 public:
  static constexpr int kBins = 55010;  // 2 Da bins: fixed-point mass >> 17
  static constexpr int kMaxAlternatives = 256;
  static constexpr int kMaxListDeltas = 20;
  static constexpr int kScreenedLength = 3000;

  void prepare(const pmf_search_setup& setup);

  // Variable-modification deltas by site kind (fixed point), at most 20 per
  // list; the residue lists are indexed by letter (A = 0).
  struct modification_lists {
    std::vector<std::int64_t> nterm, cterm, proteinNterm, proteinCterm;
    std::array<std::vector<std::int64_t>, 26> residue, residueNterm, residueCterm, residueProteinNterm,
        residueProteinCterm;
  };

  const pmf_search_setup& setup() const { return setup_; }
  const modification_lists& modifications() const { return modifications_; }
  // The expected random matches (lambda) and the chance (P) of a query in a
  // length class, and their sums over the queries of one group.
  double queryLambda(int query, int lengthClass) const { return queryLambda_[query][lengthClass]; }
  double queryChance(int query, int lengthClass) const { return queryChance_[query][lengthClass]; }
  double groupLambda(int group, int lengthClass) const { return groupLambda_[group][lengthClass]; }
  double groupChance(int group, int lengthClass) const { return groupChance_[group][lengthClass]; }
  // The expected random matches of a query for a peptide of `length`
  // residues in a protein of `proteinLength` residues of the class.
  double lambdaOf(int query, int lengthClass, int length, double proteinLength) const;
  // The position in massOrder() of the first query whose window reaches
  // into the 2 Da bin, -1 when none.
  int firstQueryOfBin(int bin) const { return bin >= 0 && bin < kBins ? binIndex_[bin] : -1; }
  // The queries (indexes) by ascending lower window edge.
  const std::vector<int>& massOrder() const { return massOrder_; }
  std::int64_t ntermGroup() const { return ntermGroup_; }
  std::int64_t ctermGroup() const { return ctermGroup_; }

 private:
  void buildModificationLists();
  void buildChances();
  void buildBinIndex();

  pmf_search_setup setup_;
  modification_lists modifications_;
  std::vector<std::vector<double>> queryLambda_, queryChance_;  // by query index, then class
  std::vector<std::vector<double>> groupLambda_, groupChance_;  // by group, then class
  std::vector<std::int32_t> binIndex_;
  std::vector<int> massOrder_;
  std::int64_t ntermGroup_ = 0;
  std::int64_t ctermGroup_ = 0;
};

// One search thread's PMF state.
class pmf_entry_search {
 public:
  enum class outcome {
    unmatched,  // screened out or nothing matched: count the entry in bin 0 of every histogram
    matched     // the record is scored: insert it into the thread's hit list
  };

  explicit pmf_entry_search(const pmf_search_tables& tables);

  // The score an entry's screening bound must exceed at some level for the
  // entry to be matched in full.
  static constexpr double kScreeningLevel = 0;

  // Searches one entry; record is the hit list's spare (sized for the
  // block's queries), which the scan fills.
  outcome search(const pmf_entry& entry, pmf_peptide_scan& scan, protein_hit& record);

  // The parts of search, for the thread and for tests.
  void buildPrefixMasses(const pmf_entry& entry);
  void buildSegments(const pmf_entry& entry);
  // The screening estimate: whether the entry can score above the
  // screening level at some level.
  bool canReachScreeningLevel(const pmf_entry& entry);
  // Protein mass, entry and frame, counted queries; clears the scores.
  void prepareProtein(const pmf_entry& entry, protein_hit& record) const;
  // One counted query per matched peptide range.
  void flagDuplicateQueries(protein_hit& record) const;
  void scoreProtein(const pmf_entry& entry, protein_hit& record);

  const std::vector<std::int64_t>& prefixMasses() const { return prefix_; }
  const std::vector<cleavage_segment>& segments() const { return segments_; }

 private:
  void screenPeptide(const pmf_entry& entry, int start, int end);
  void alternatives(const pmf_entry& entry, int start, int end);
  void buildCleavageStatistics(const pmf_entry& entry, int from);

  const pmf_search_tables& tables_;
  std::vector<std::int64_t> prefix_;
  std::vector<cleavage_segment> segments_;
  std::vector<int> matched_;     // queries in order of first match
  std::vector<std::int64_t> matchError_;  // by query index; -1 when not matched
  std::vector<int> bestLength_;  // by query index: peptide length when a best query, 0 when not
  std::vector<int> bestQueries_;
  std::vector<std::int64_t> ntermAlternatives_, ctermAlternatives_;
  mod_site_statistics measured_;
};

}  // namespace vendrax
