/*
 * Searches a protein entry for peptides whose masses match the queries of a mass fingerprint. The
 * tables prepared once per block hold the modification deltas, the chances of random matches per
 * length class and an index from mass to query. For each entry, search() builds running residue
 * masses and enzyme segments, and short entries must first pass a bound on the score they could
 * reach. Entries that remain are scanned in full, stripped of duplicate matches and scored, with a
 * second scoring pass when wanted. The per-query match state is reused from entry to entry and
 * reset only where the previous one touched it.
 */
#include "nph_tolvex/engine/pmf/pmf_entry_search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

#include "nph_tolvex/engine/scoring/binomial_tables.h"
#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/digest/terminal_sites.h"
#include "nph_tolvex/engine/records/block_plan.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/engine/records/protein_hit.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"

namespace vendrax {

namespace {

constexpr int kBinShift = 17;
constexpr std::int64_t kFixedOne = 65536;
// Residue statistics of the refining pass: buckets of 128 residues.
constexpr int kStatisticsShift = 7;
// Turns a natural exponent into ten times a decimal logarithm: a lambda of 1 becomes about 4.34.
const double kTenOverLn10 = 10 / std::log(10.0);

int letterOf(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' : -1; }

// The chance of at least one random match when lambda are expected, so 0.39 for an expectation of
// 0.5 by the exponential. For a tiny lambda the two nearly agree, and returning lambda avoids the
// rounding loss of subtracting from 1.
double chanceOf(double lambda) {
  return lambda < match_probability_tables::kSmallLambda ? lambda : 1 - std::exp(-lambda);
}

void addDelta(std::vector<std::int64_t>& list, std::int64_t delta) {
  // Deltas beyond the list's capacity are dropped without notice.
  if (static_cast<int>(list.size()) < pmf_search_tables::kMaxListDeltas) list.push_back(delta);
}

// Every alternative so far also with each delta (at most `limit` in all).
void extendAlternatives(std::vector<std::int64_t>& alternatives, const std::vector<std::int64_t>& deltas,
                        std::size_t limit) {
  // The size is taken before anything is added, so one call applies at most one of the deltas to
  // an alternative: {0} with deltas 16 and 42 becomes {0, 16, 42}, without 58.
  const std::size_t existing = alternatives.size();
  for (std::int64_t d : deltas)
    for (std::size_t a = 0; a < existing && alternatives.size() < limit; ++a) alternatives.push_back(alternatives[a] + d);
}

}  // namespace

// Cuts the residues into segments for one enzyme pass and gives each the number of following
// segments it may be joined with. For MKAR, an enzyme that cuts after K and R, and one missed
// cleavage, the segments are M with allowance 2, K with allowance 1 and AR with allowance 0.
// Segments are appended, so several passes can share one list.
void appendCleavageSegments(const char* residues, int length, const cleavage_rules& enzyme, int pass,
                            int missedCleavages, std::vector<cleavage_segment>& segments) {
  cleavage_segment current;
  bool open = false;
  auto close = [&](int end, int allowance) {
    current.end = end;
    current.allowance = allowance;
    segments.push_back(current);
    open = false;
  };
  for (int i = 0; i < length; ++i) {
    const char c = residues[i];
    if (c == '@') {
      if (open) close(i - 1, 0);
      continue;
    }
    if (!open) {
      current = cleavage_segment{};
      current.start = i;
      open = true;
    }
    if (c == 'X') ++current.xCount;
    if (c == 'B' || c == 'Z') ++current.bzCount;
    // Tested before the methionine case, so a sequence that is only M gets allowance 0: nothing
    // follows that it could join.
    if (i == length - 1) {
      close(i, 0);
    } else if (i == 0 && c == 'M') {
      // The leading methionine is a segment of its own, which yields peptides both with and
      // without it. The extra allowance keeps the join behind it from using up a missed cleavage.
      close(i, missedCleavages + 1);
    } else if (residues[i + 1] == '@') {
      // Allowance 0 stops this segment from being joined to what follows the separator.
      close(i, 0);
    } else if (enzyme.cutsBetween(pass, static_cast<unsigned char>(c), static_cast<unsigned char>(residues[i + 1]))) {
      close(i, missedCleavages);
    }
  }
}

// ---- the block's tables

void pmf_search_tables::prepare(const pmf_search_setup& setup) {
  setup_ = setup;
  const mass_component& component = *setup.component;
  const int massType = massTableIndex(setup.plan->massType);
  ntermGroup_ = component.fixed[massType].hydrogen;
  ctermGroup_ = component.fixed[massType].hydroxyl;
  if (!component.terminalRecords.empty()) {
    ntermGroup_ = component.terminalRecords[0]->nterm.fixedMass;
    ctermGroup_ = component.terminalRecords[0]->cterm.fixedMass;
  }
  // The terminal groups must be settled before this call, since the terminal deltas are
  // differences from them.
  buildModificationLists();
  buildChances();
  buildBinIndex();
}

void pmf_search_tables::buildModificationLists() {
  modifications_ = modification_lists{};
  modification_lists& m = modifications_;
  for (const auto& record : setup_.component->variableRecords) {
    const modification& mod = *record;
    const int type = mod.typeMask;
    const std::int64_t residueDelta = mod.fixedDelta;
    // A modification of any peptide terminus also goes into the protein terminus list, because
    // alternatives() reads just one of the two lists for a peptide.
    if (type & (kSitePeptideNterm | kSiteProteinNterm)) {
      const std::int64_t delta = mod.nterm.fixedMass - ntermGroup_;
      if (type & kSitePeptideNterm) addDelta(m.nterm, delta);
      addDelta(m.proteinNterm, delta);
    }
    if (type & (kSitePeptideCterm | kSiteProteinCterm)) {
      const std::int64_t delta = mod.cterm.fixedMass - ctermGroup_;
      if (type & kSitePeptideCterm) addDelta(m.cterm, delta);
      addDelta(m.proteinCterm, delta);
    }
    for (int l = 0; l < 26; ++l) {
      if (!mod.residueFlags['A' + l]) continue;
      if (type & kSiteResidue) addDelta(m.residue[l], residueDelta);
      if (type & kSiteNtermResidue) addDelta(m.residueNterm[l], residueDelta);
      if (type & kSiteCtermResidue) addDelta(m.residueCterm[l], residueDelta);
      // A peptide terminus at the protein's terminus is a protein terminus too.
      if (type & (kSiteNtermResidue | kSiteProteinNtermResidue)) addDelta(m.residueProteinNterm[l], residueDelta);
      if (type & (kSiteCtermResidue | kSiteProteinCtermResidue)) addDelta(m.residueProteinCterm[l], residueDelta);
    }
  }
}

// The expected number of random matches to one query. It is proportional to the protein length,
// which is what allows canReachScreeningLevel() to scale a value from a class's first length to
// the entry by a plain ratio.
double pmf_search_tables::lambdaOf(int index, int lengthClass, int length, double proteinLength) const {
  const match_probability_tables& tables = *setup_.probabilities;
  const query* q = setup_.queries->queryAt(index);
  if (!q) return 0;
  return q->toleranceRatio * tables.windowValue(lengthClass, length) * tables.combinationFactor(length) *
         tables.qualifierProbability(index, length) * proteinLength;
}

void pmf_search_tables::buildChances() {
  const match_probability_tables& tables = *setup_.probabilities;
  const int classes = std::max(tables.rowCount(), 1);
  const int queryCount = setup_.queries->countQueries();
  const pmf_groups& groups = *setup_.groups;
  const int groupCount = std::max(groups.count, 1);
  // One row more than there are queries, because query indexes run up to and including the count.
  queryLambda_.assign(static_cast<std::size_t>(queryCount) + 1, std::vector<double>(classes, 0.0));
  queryChance_ = queryLambda_;
  groupLambda_.assign(static_cast<std::size_t>(groupCount), std::vector<double>(classes, 0.0));
  groupChance_ = groupLambda_;
  for (int index : groups.order) {
    const query* q = setup_.queries->queryAt(index);
    if (!q) continue;
    const int group = std::clamp(groups.groupOf[index], 0, groupCount - 1);
    for (int c = 0; c < classes; ++c) {
      const double lambda = lambdaOf(index, c, q->expectedResidues, tables.firstLengthOfRow(c));
      queryLambda_[index][c] = lambda;
      queryChance_[index][c] = chanceOf(lambda);
      // Group totals let the screening start from a sum over all queries and correct only the
      // matched ones, instead of adding up every query for every entry.
      groupLambda_[group][c] += lambda;
      groupChance_[group][c] += chanceOf(lambda);
    }
  }
}

void pmf_search_tables::buildBinIndex() {
  massOrder_.clear();
  for (int i = kFirstQueryIndex; i <= setup_.queries->countQueries(); ++i) {
    const query* q = setup_.queries->queryAt(i);
    if (q && (q->flags & kQueryHasValue)) massOrder_.push_back(i);
  }
  // screenPeptide() relies on this ascending order of lower windows to stop its scan early.
  std::stable_sort(massOrder_.begin(), massOrder_.end(), [&](int a, int b) {
    return setup_.queries->queryAt(a)->lowerWindow < setup_.queries->queryAt(b)->lowerWindow;
  });
  // Each bin holds the first position in mass order whose window touches it, or -1 when none does.
  // A bin spans 2 Da in fixed point, so a window from 1001.5 to 1002.5 Da touches bins 500 and
  // 501. Positions are visited in ascending order, so a filled bin already holds the lowest one
  // and is left alone.
  binIndex_.assign(kBins, -1);
  for (std::size_t position = 0; position < massOrder_.size(); ++position) {
    const query& q = *setup_.queries->queryAt(massOrder_[position]);
    const std::int64_t first = std::max<std::int64_t>(q.lowerWindow >> kBinShift, 0);
    const std::int64_t last = std::min<std::int64_t>(q.upperWindow >> kBinShift, kBins - 1);
    for (std::int64_t bin = first; bin <= last; ++bin)
      if (binIndex_[bin] < 0) binIndex_[bin] = static_cast<std::int32_t>(position);
  }
}

// ---- one thread's search

pmf_entry_search::pmf_entry_search(const pmf_search_tables& tables) : tables_(tables) {
  const int queryCount = tables.setup().queries->countQueries();
  // The mark for unmatched is -1 because 0 is a real error, that of an exact match.
  matchError_.assign(static_cast<std::size_t>(queryCount) + 1, -1);
  bestLength_.assign(static_cast<std::size_t>(queryCount) + 1, 0);
  const int longest = std::max(tables.setup().probabilities->maxProteinLength(), 1);
  measured_.configure(true, kStatisticsShift, (longest >> kStatisticsShift) + 2,
                      tables.setup().plan->enzyme && tables.setup().plan->enzyme->isSemiSpecific());
}

void pmf_entry_search::buildPrefixMasses(const pmf_entry& entry) {
  const auto& masses = tables_.setup().component->fixedResidue[massTableIndex(tables_.setup().plan->massType)];
  // Entry i is the mass of the first i residues, so the residues from start to end weigh
  // prefix_[end + 1] - prefix_[start] without another pass over them.
  prefix_.assign(static_cast<std::size_t>(entry.length) + 1, 0);
  for (int i = 0; i < entry.length; ++i)
    prefix_[i + 1] = prefix_[i] + masses[static_cast<unsigned char>(entry.residues[i])];
}

void pmf_entry_search::buildSegments(const pmf_entry& entry) {
  segments_.clear();
  if (!tables_.setup().plan->enzyme) return;  // the fingerprint mode digests with an enzyme only
  const cleavage_rules& enzyme = *tables_.setup().plan->enzyme;
  // All passes share one list. The segment closed at the sequence's last residue has allowance 0,
  // which keeps joins from running on into the next pass.
  for (int pass = 0; pass < enzyme.countPasses(); ++pass) {
    appendCleavageSegments(entry.residues, entry.length, enzyme, pass, tables_.setup().plan->missedCleavages, segments_);
  }
}

// Lists the mass shifts the variable modifications can give the peptide, in two lists that
// screenPeptide() adds pairwise. Residue modifications anywhere in the peptide go into the
// N-terminal list; the other list holds only those of the C-terminus.
void pmf_entry_search::alternatives(const pmf_entry& entry, int start, int end) {
  const auto& m = tables_.modifications();
  const std::size_t limit = pmf_search_tables::kMaxAlternatives;
  const int first = letterOf(entry.residues[start]);
  const int last = letterOf(entry.residues[end]);
  const std::string_view residues(entry.residues, static_cast<std::size_t>(entry.length));
  const bool proteinStart = atProteinStart(residues, start);
  const bool proteinEnd = atProteinEnd(residues, end);
  // The leading 0 stands for the unmodified form and must be there, since the lists grow only from
  // existing entries.
  ntermAlternatives_.assign(1, 0);
  extendAlternatives(ntermAlternatives_, proteinStart ? m.proteinNterm : m.nterm, limit);
  if (first >= 0)
    extendAlternatives(ntermAlternatives_, proteinStart ? m.residueProteinNterm[first] : m.residueNterm[first], limit);
  // Each site extends all the combinations so far: a delta of 16 on two residues gives {0, 16} and
  // then {0, 16, 16, 32}. Repeated values stay, and once the limit is reached further sites add
  // nothing.
  for (int i = start; i <= end; ++i) {
    const int letter = letterOf(entry.residues[i]);
    if (letter >= 0) extendAlternatives(ntermAlternatives_, m.residue[letter], limit);
  }
  ctermAlternatives_.assign(1, 0);
  extendAlternatives(ctermAlternatives_, proteinEnd ? m.proteinCterm : m.cterm, limit);
  if (last >= 0)
    extendAlternatives(ctermAlternatives_, proteinEnd ? m.residueProteinCterm[last] : m.residueCterm[last], limit);
}

// Matches every modified mass of one peptide to the queries, keeps the smallest error per query
// and picks one best query for the peptide. canReachScreeningLevel() later reads the results from
// matched_, bestQueries_ and bestLength_.
void pmf_entry_search::screenPeptide(const pmf_entry& entry, int start, int end) {
  const query_list& queries = *tables_.setup().queries;
  const pmf_groups& groups = *tables_.setup().groups;
  const std::vector<int>& order = tables_.massOrder();
  const std::int64_t base = prefix_[end + 1] - prefix_[start] - 1 + tables_.ntermGroup() + tables_.ctermGroup();
  alternatives(entry, start, end);
  int best = 0;
  for (std::int64_t n : ntermAlternatives_) {
    for (std::int64_t c : ctermAlternatives_) {
      const std::int64_t value = base + n + c;
      int position = tables_.firstQueryOfBin(static_cast<int>(std::min<std::int64_t>(value >> kBinShift, INT32_MAX)));
      if (position < 0) continue;
      for (; position < static_cast<int>(order.size()); ++position) {
        const int index = order[position];
        const query& q = *queries.queryAt(index);
        // Lower windows ascend, so no later query can hold the value either. Upper windows are not
        // sorted, so a query that ends below the value is only skipped.
        if (value < q.lowerWindow) break;
        if (value > q.upperWindow) continue;
        const std::int64_t error = std::llabs(value - q.fixedValue);
        std::int64_t& stored = matchError_[index];
        // A first match also enters the query in matched_, once per entry. A match with a larger
        // error than the stored one neither replaces it nor competes for the best query.
        if (stored < 0) {
          matched_.push_back(index);
        } else if (error > stored) {
          continue;
        }
        stored = error;
        // The best query is the one in the lowest group, and within a group the one with the
        // lowest index.
        if (best == 0 || groups.groupOf[index] < groups.groupOf[best] ||
            (groups.groupOf[index] == groups.groupOf[best] && index < best))
          best = index;
      }
    }
  }
  if (best == 0) return;
  // The length still being 0 shows the query is new to the list, so it has to be tested before the
  // length is written.
  if (bestLength_[best] == 0) bestQueries_.push_back(best);
  bestLength_[best] = end - start + 1;
}

bool pmf_entry_search::canReachScreeningLevel(const pmf_entry& entry) {
  // Resets only the queries the previous entry touched. The two lists name them, so they must be
  // cleared after the loops and not before.
  for (int index : matched_) matchError_[index] = -1;
  for (int index : bestQueries_) bestLength_[index] = 0;
  matched_.clear();
  bestQueries_.clear();

  const pmf_search_setup& setup = tables_.setup();
  const int count = static_cast<int>(segments_.size());
  for (int s = 0; s < count; ++s) {
    const cleavage_segment& first = segments_[s];
    // Joins up to allowance further segments to the first one: with allowance 1, a segment is
    // tried alone and then together with its successor.
    for (int j = 0; j <= first.allowance && s + j < count; ++j) {
      const cleavage_segment& last = segments_[s + j];
      // Every longer join would contain the same ambiguous residue, so the joining ends here;
      // likewise below, once the maximum length is passed.
      if (!setup.plan->ambiguousAllowed && (last.xCount || last.bzCount)) break;
      const int length = last.end - first.start + 1;
      if (length > setup.plan->maxLength) break;
      if (length >= setup.plan->minLength) screenPeptide(entry, first.start, last.end);
      if (last.allowance == 0) break;
    }
  }
  if (bestQueries_.empty()) return false;

  // The bound: the matched queries' table chances give way to those of
  // their best peptides, scaled from the class's first length to the entry.
  const match_probability_tables& tables = *setup.probabilities;
  const pmf_groups& groups = *setup.groups;
  const int groupCount = std::clamp(groups.count, 1, kReportLevels);
  const int lengthClass = tables.rowOf(std::min(entry.length, match_probability_tables::kMappedLengths));
  const double firstLength = std::max(tables.firstLengthOfRow(lengthClass), 1);
  const double scale = entry.length / firstLength;
  std::array<double, kReportLevels> chance{}, lambda{}, logSum{};
  std::array<int, kReportLevels> bestMatches{}, outside{};
  for (int g = 0; g < groupCount; ++g) {
    chance[g] = tables_.groupChance(g, lengthClass);
    lambda[g] = tables_.groupLambda(g, lengthClass);
  }
  for (int index : matched_) {
    const int g = std::clamp(groups.groupOf[index], 0, groupCount - 1);
    chance[g] -= tables_.queryChance(index, lengthClass);
    lambda[g] -= tables_.queryLambda(index, lengthClass);
    // A matched query that is the best of no peptide loses its share of the table sums and is
    // later taken out of the number of queries considered.
    if (bestLength_[index] == 0) {
      ++outside[g];
      continue;
    }
    const double best = tables_.lambdaOf(index, lengthClass, bestLength_[index], firstLength);
    lambda[g] += best;
    chance[g] += chanceOf(best);
    ++bestMatches[g];
    // The floor of DBL_MIN keeps the logarithm finite when the chance is 0.
    logSum[g] += std::log10(std::max(chanceOf(best * scale), DBL_MIN));
  }
  double sumChance = 0, sumLambda = 0, sumLog = 0;
  int matches = 0, outsideCount = 0;
  // The sums run on over the groups, so level g covers groups 0 to g, and one level above the
  // threshold is enough to let the entry through.
  for (int g = 0; g < groupCount; ++g) {
    sumChance += chance[g];
    sumLambda += lambda[g];
    sumLog += logSum[g];
    matches += bestMatches[g];
    outsideCount += outside[g];
    // A level with no more matches than chance alone would bring is passed over, but its sums
    // still count for the levels after it.
    if (!(matches + 1 > sumChance)) continue;
    const int considered = pmfLevelQueries(groups, g) - outsideCount;
    // Small chances raise the bound: two matches with a chance of 0.001 each give a log sum of -6,
    // which adds 60.
    const double bound = logBinomialCoefficient(considered, matches) + kTenOverLn10 * sumLambda * scale - 10 * sumLog;
    if (bound > kScreeningLevel) return true;
  }
  return false;
}

// Lets each peptide range count for one query only. If queries 3 and 7 both match residues 10 to
// 20, query 3 counts and query 7 does not; with intensity groups in use, query 7 takes its place
// if its group is lower.
void pmf_entry_search::flagDuplicateQueries(protein_hit& record) const {
  const pmf_search_setup& setup = tables_.setup();
  const pmf_groups& groups = *setup.groups;
  for (int q = 0; q < record.queryCount(); ++q) record.terms(q).consider = 1;
  std::map<std::pair<int, int>, int> holder;  // peptide range -> the counted query
  const int last = std::min(record.queryCount(), static_cast<int>(groups.groupOf.size()));
  for (int i = kFirstQueryIndex; i < last; ++i) {
    const protein_hit_query& q = record.query(i);
    if (!q.matched) continue;
    auto [at, inserted] = holder.emplace(std::make_pair(q.start, q.end), i);
    if (inserted) continue;
    const int group = groups.groupOf[i];
    const int earlierGroup = groups.groupOf[at->second];
    if (setup.plan->intensityGroups && group < earlierGroup) {
      record.terms(at->second).consider = 0;
      at->second = i;
    } else {
      record.terms(i).consider = 0;
    }
  }
}

void pmf_entry_search::prepareProtein(const pmf_entry& entry, protein_hit& record) const {
  record.entry = entry.index;
  record.frame = entry.frame;
  record.hasMatches = 1;
  // Needs the running masses of this same entry, so buildPrefixMasses() must have run for it.
  record.mass = static_cast<double>(prefix_[entry.length] + tables_.ntermGroup() + tables_.ctermGroup()) / kFixedOne;
  flagDuplicateQueries(record);
  record.scores.fill(0);
  record.refined.fill(false);
}

void pmf_entry_search::buildCleavageStatistics(const pmf_entry& entry, int from) {
  const pmf_search_setup& setup = tables_.setup();
  measured_.init(*setup.component);
  if (!setup.plan->enzyme) return;
  const cleavage_rules& enzyme = *setup.plan->enzyme;
  measured_.countSequence(entry.residues, entry.length);
  cleavage_statistics& sites = measured_.peptides();
  for (int pass = 0; pass < enzyme.countPasses(); ++pass) {
    if (!sites.nextPeptideCountRow()) break;
    for (int i = 0; i + 1 < entry.length; ++i)
      if (enzyme.cutsBetween(pass, static_cast<unsigned char>(entry.residues[i]),
                             static_cast<unsigned char>(entry.residues[i + 1])))
        sites.countPeptide(i + 1);
    sites.finishPeptides(entry.length);
  }
  measured_.finishSequence(entry.length, *setup.component);
  measured_.computeFrequencies(from, entry.length, *setup.component);
}

// Scores in up to two passes. The first works without measured statistics; if refining is wanted,
// the cleavage statistics of this entry are built and a second pass scores with them.
void pmf_entry_search::scoreProtein(const pmf_entry& entry, protein_hit& record) {
  const pmf_search_setup& setup = tables_.setup();
  pmf_score_setup score;
  score.tables = setup.probabilities;
  score.queries = setup.queries;
  score.groups = setup.groups;
  score.plan = setup.plan;
  score.component = setup.component;
  score.job = setup.component->jobNumber();
  scorePmfProtein(record, score, entry.length, pmf_pass::first);
  if (!pmfRefiningWanted(record, *setup.groups)) return;
  // Starts past the last residue and falls to the lowest start of any matched peptide, from which
  // the residue frequencies are then computed.
  int from = entry.length;
  record.forEachTouched([&](int q) {
    if (record.query(q).matched) from = std::min(from, record.query(q).start);
  });
  buildCleavageStatistics(entry, from);
  score.measured = &measured_;
  scorePmfProtein(record, score, entry.length, pmf_pass::refining);
}

pmf_entry_search::outcome pmf_entry_search::search(const pmf_entry& entry, pmf_peptide_scan& scan,
                                                   protein_hit& record) {
  if (entry.length <= 0 || !entry.residues) return outcome::unmatched;
  buildPrefixMasses(entry);
  buildSegments(entry);
  // Entries of kScreenedLength residues or more skip the bound and are always scanned. The record
  // is cleared only after this test, so an entry rejected here leaves its old contents in place.
  if (entry.length < pmf_search_tables::kScreenedLength && !canReachScreeningLevel(entry))
    return outcome::unmatched;
  record.clear();
  if (!scan.scanEntry(entry, segments_, record)) return outcome::unmatched;
  prepareProtein(entry, record);
  scoreProtein(entry, record);
  return outcome::matched;
}

}  // namespace vendrax
