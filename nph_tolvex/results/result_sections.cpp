/*
 * Turns the results of one block of queries into the key=value lines of a results file: run
 * header, query values, protein hits, mixtures, peptide matches and the closing protein list.
 * Small helpers build the fields that the protein and peptide lines share, such as modification
 * strings, ion series digits, error-tolerant lines and tag lines. The protein hit and peptide
 * writers also enter the proteins they meet into a map the request may supply, and writeProteins
 * prints such a map, so it has to run after them. Queries are numbered on from an offset, so the
 * blocks of a search continue one sequence. Residue positions are held from 0 and written from 1.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "common/jobs/control_file_layout.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/engine/records/query_score_lists.h"
#include "nph_tolvex/engine/scoring/tag_match_record.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/ion_series_table.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"
#include "nph_tolvex/results/longest_line.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_sections.h"

namespace vendrax {

namespace {

// Fixed-point masses carry 16 fractional bits, so a stored 98304 stands for 98304 / 65536 = 1.5.
constexpr double kFixedPointScale = 65536.0;
// Characters that end a description. The closing '\0' is only a terminator: entryDescription
// passes a length of 3 to leave it out of the search.
constexpr char kDescriptionStops[] = {'\x01', '\r', '\n', '\0'};

double fromFixed(std::int64_t value) { return static_cast<double>(value) / kFixedPointScale; }

// Maps a block position counted from 0 to the query list's own index, which begins at
// kFirstQueryIndex. The pointer is dereferenced unchecked, so i must lie below countQueries().
const query& blockQuery(const block_results& results, int i) { return *results.queries->queryAt(kFirstQueryIndex + i); }

// The modification string of n residues: one character for the N-terminus,
// one per residue, one for the C-terminus.
std::string modString(const mod_position_strings& mods, int n, bool pmf) {
  // The length depends on n alone: slots beyond the stored positions stay '0', and an empty
  // peptide still gives the two terminus characters "00".
  std::string out(static_cast<std::size_t>(n) + 2, '0');
  for (int i = 0; i < n + 2 && i < static_cast<int>(mods.positions.size()); ++i) {
    const int v = mods.positions[i];
    if (pmf) {
      // Protein hits count on from '0' through the character set instead of switching to letters,
      // so 9 gives '9', 10 gives ':' and 16 gives '@'.
      if (v >= 1 && v <= 16) out[i] = static_cast<char>('0' + v);
    } else if (v >= 1 && v <= 9) {
      out[i] = static_cast<char>('0' + v);
    } else if (v >= 10 && v <= 100) {
      // Peptide matches go over to letters after 9: 10 gives 'A', 11 gives 'B' and 35 gives 'Z'.
      out[i] = static_cast<char>('A' + (v - 10));
    } else if (v == mod_position_strings::kUnsuspectedSite) {
      // The same marker value is what writeErrorTolerantLines searches for, so an 'X' here goes
      // together with the lines that name the modification found. The pmf form has no such branch.
      out[i] = 'X';
    }
  }
  return out;
}

// The neutral-loss choices of n residues (n + 2 characters), empty when
// every choice is '0'.
std::string lossString(const mod_position_strings& mods, int n) {
  // A zero byte in the stored choices counts as no choice and leaves the '0' in place. With n = 3
  // and only the third slot set to '1' the result is "00100"; with nothing set it is empty, and
  // the callers then write no primary_nl line.
  std::string out(static_cast<std::size_t>(n) + 2, '0');
  for (int i = 0; i < n + 2 && i < static_cast<int>(mods.lossChoices.size()); ++i)
    if (mods.lossChoices[i]) out[i] = mods.lossChoices[i];
  return out.find_first_not_of('0') == std::string::npos ? std::string() : out;
}

// One digit per ion series the results file lists: 0, 1 when the series is
// in the first mask, plus 1 when in the second.
std::string seriesDigits(const query& q, std::uint64_t first, std::uint64_t second, const results_head& head) {
  std::string out(ion_series_table::kOutputSeriesCount, '0');
  // Without ion tables the digits are all '0', but the field keeps its full width, so the columns
  // after it do not move.
  if (!head.params || head.params->ionTables.empty()) return out;
  // An instrument index outside the tables falls back to the nearest valid one, so the lookup
  // below stays in range.
  const int instrument = std::clamp(q.instrumentIndex, 0, static_cast<int>(head.params->ionTables.size()) - 1);
  const ion_series_table& table = head.params->ionTables[instrument];
  for (int s = 0; s < ion_series_table::kOutputSeriesCount; ++s) {
    const std::uint64_t bit = table.typeMask[ion_series_table::kOutputSeriesCodes[s]];
    // A series in neither mask gives '0', in one of them '1' and in both '2'.
    out[s] = static_cast<char>('0' + ((first & bit) ? 1 : 0) + ((second & bit) ? 1 : 0));
  }
  return out;
}

// Lists each substitution as position, new residue, replaced residue. A stored position 4 with 'K'
// put in for 'R' gives "5,K,R". No substitutions give an empty string, which the callers take as a
// sign to write no line.
std::string substitutionText(const substitution_block& block) {
  std::string out;
  for (int k = 0; k < block.count && k < substitution_block::kMaxSubstitutions; ++k) {
    if (!out.empty()) out += ',';
    appendf(out, "%d,%c,%c", block.positions[k] + 1, block.putIn[k], block.replaced[k]);
  }
  return out;
}

// Works on its own copy of the sequence, so the match keeps its original residues. A position
// outside the sequence is passed over.
std::string withSubstitutions(std::string sequence, const substitution_block& block) {
  for (int k = 0; k < block.count && k < substitution_block::kMaxSubstitutions; ++k)
    if (block.positions[k] >= 0 && block.positions[k] < static_cast<int>(sequence.size()))
      sequence[block.positions[k]] = block.putIn[k];
  return sequence;
}

// The lines of a nucleic-acid difference of a match (prefix "q1_p1" or
// "h1_q1"): in place of a modification, its kind, then the reference codons
// and the bases with the change.
void writeCodonChangeLines(line_file& file, const std::string& prefix, const codon_change& codon) {
  // The order of the names is the meaning of codon.kind: 0 is a substitution, 1 a deletion, 2 an
  // insertion. A new kind must be added at the matching place.
  static constexpr const char* kKinds[] = {"NA_SUBSTITUTION", "NA_DELETION", "NA_INSERTION"};
  const bool known = codon.kind >= 0 && codon.kind < static_cast<int>(std::size(kKinds));
  // The two zeros fill the fields where an ordinary error-tolerant modification has its mass shift
  // and loss, so the line keeps the same three-part shape. A kind outside the table is written as
  // NA_UNKNOWN.
  file.linef("%s_et_mods=%f,%f,%s", prefix.c_str(), 0.0, 0.0, known ? kKinds[codon.kind] : "NA_UNKNOWN");
  file.linef("%s_na_diff=%s,%s", prefix.c_str(), codon.codons.c_str(), codon.nucleotides.c_str());
}

// The lines of an error-tolerant modification of a match (prefix "q1_p1" or
// "h1_q1", key prefix + "_et_mods") found with the mass component of that
// index: nothing unless the match's row lies inside the component's
// error-tolerant table. A codon change (which only a translated entry's
// match carries) is written whenever the match has one.
void writeErrorTolerantLines(line_file& file, const std::string& prefix, const mod_position_strings& mods,
                             const codon_change& codon, int componentIndex, const block_results& results,
                             const results_head& head) {
  // Without a site marked as unsuspected the match has no error-tolerant modification, and nothing
  // is written, not even a codon change.
  if (std::find(mods.positions.begin(), mods.positions.end(), mod_position_strings::kUnsuspectedSite) ==
      mods.positions.end())
    return;
  // Tested ahead of the component checks because a codon change needs no modification table. It
  // also replaces the modification lines, so a match never gets both.
  if (codon.present()) {
    writeCodonChangeLines(file, prefix, codon);
    return;
  }
  const bool errorTolerant = head.params && head.params->errorTolerant();
  // The component index may be -1 or out of range, as a match need not belong to a component. The
  // table is used only in an error-tolerant search or when the plan is at stage 1.
  if (!results.groups || componentIndex < 0 || componentIndex >= results.groups->countComponents() ||
      !(errorTolerant || results.plan->stage == 1))
    return;
  const mass_component* component = &results.groups->component(componentIndex);
  const std::string key = prefix + "_et_mods";
  const modification_list& table = component->errorTolerantRecords;
  const int row = mods.errorTolerantEntry;
  if (row < 0 || row >= static_cast<int>(table.size())) return;
  const modification& record = *table[row];
  // Picks the set of masses that fits the search's mass type; the same index t is then used for
  // the shift, the losses and the element masses. Without search parameters index 0 is used.
  const int t = head.params ? massTableIndex(head.params->massType) : 0;
  const element_masses& e = component->masses[t];
  double delta = record.residueDelta[t];
  double primary = record.defaultResidueLoss[t];
  const loss_list* losses = &record.residueLosses;
  // Terminal modifications store the mass of the whole end group, so the group it replaces is
  // taken off to get the shift. An N-terminal group of 43.018390 less hydrogen at 1.007825 gives
  // 42.010565. The losses then come from the terminus record too, not from the residue.
  if (!record.residueModification && record.isNterminal()) {
    delta = record.nterm.mass[t] - e.hydrogen;
    primary = record.nterm.defaultLoss[t];
    losses = &record.nterm.losses;
  } else if (!record.residueModification && record.isCterminal()) {
    // At the C-terminus the replaced group is the hydroxyl: a group of 16.018724 less 17.002740
    // gives a shift of -0.984016.
    delta = record.cterm.mass[t] - e.hydroxyl;
    primary = record.cterm.defaultLoss[t];
    losses = &record.cterm.losses;
  }
  // The stored loss number counts from 1 and 0 means none chosen, so -1 here stands for no choice,
  // and the default loss is written instead.
  const int selected = mods.errorTolerantLoss - 1;
  const auto lossAt = [&](int k) { return fromFixed(losses->fixedPoint[t][static_cast<std::size_t>(k)]); };
  const double inUse = selected >= 0 && selected < losses->count() ? lossAt(selected) : primary;
  file.linef("%s=%.*f,%.*f,%s", key.c_str(), 6, delta, 6, inUse, record.title.c_str());
  // The losses not in use are listed apart, split by their master flag. With three losses and a
  // stored choice of 2, loss 1 (from 0) stands in the main line and losses 0 and 2 are listed
  // here. Without a choice, loss 0 is the one left out.
  if (losses->count() > 1) {
    std::string master, slave;
    for (int k = 0; k < losses->count(); ++k) {
      if (k == selected || (selected < 0 && k == 0)) continue;
      std::string& out = losses->master[static_cast<std::size_t>(k)] ? master : slave;
      if (!out.empty()) out += ',';
      appendf(out, "%.*f", 6, lossAt(k));
    }
    if (!master.empty()) file.line(key + "_master=" + master);
    if (!slave.empty()) file.line(key + "_slave=" + slave);
  }
  // Joins masses with commas at six decimals; the text still being empty marks the first value,
  // which gets no comma.
  const auto join = [](const std::vector<double>& values) {
    std::string out;
    for (double v : values) appendf(out, out.empty() ? "%.*f" : ",%.*f", 6, v);
    return out;
  };
  if (!record.peptideLosses[t].empty()) file.line(key + "_pep=" + join(record.peptideLosses[t]));
  if (!record.requiredPeptideLosses[t].empty()) file.line(key + "_reqpep=" + join(record.requiredPeptideLosses[t]));
}

// The tag lines of a match of a query with tags (prefix "q1_p1" or
// "h1_q1"): every matched tag as "tag:first:last:ion type" (tag and
// residues from 1), and for an error-tolerant tag query the residues the
// shift may lie on. Nothing without a tag record.
void writeTagLines(line_file& file, const std::string& prefix, const query& q,
                   std::span<const unsigned char> bytes) {
  tag_match_record record;
  // Both conditions matter: the query must carry tags, and the bytes must yield a record.
  // Otherwise the match gets no tag line at all.
  if (!(q.flags & kQueryTagFlags) || !record.copyFrom(bytes)) return;
  std::string text;
  for (int t = 0; t < q.countTags() && t < tag_match_record::kMaxTags; ++t)
    if (record.matched(t))
      appendf(text, "%s%d:%d:%d:%d", text.empty() ? "" : ",", t + 1, record.starts[t] + 1, record.ends[t] + 1,
              record.ionValues[t]);
  // Written even when no tag matched, with nothing after the equals sign. Tag 0 matched on stored
  // residues 2 to 4 with ion value 5 appears as "1:3:5:5"; the ion value is written unchanged.
  file.line(prefix + "_tag=" + text);
  if (q.flags & kQueryErrorTolerantTag)
    file.linef("%s_drange=%d,%d", prefix.c_str(), record.shiftFrom + 1, record.shiftTo + 1);
}

// The histogram line: bin 0 always, then up to the last bin that is not 0.
void writeDistribution(line_file& file, const char* key, const std::array<std::int64_t, 1024>& bins) {
  // Starts at 0 so that a histogram with no counts still writes bin 0. Bins 5, 0, 2 followed by
  // zeros give "5,0,2": zeros between counts are kept, because a reader finds a bin by its place.
  int last = 0;
  for (int b = 0; b < static_cast<int>(bins.size()); ++b)
    if (bins[b] != 0) last = b;
  std::string text = std::string(key) + "=" + std::to_string(bins[0]);
  for (int b = 1; b <= last; ++b) appendf(text, ",%lld", static_cast<long long>(bins[b]));
  file.line(text);
}

// A query counts as used when its level is at or below the given one. With levels 0, 2, 1, a
// chosen level of 1 and 100 earlier queries, the count is 2 and the list is "101,103". The suffix
// keeps the decoy lines apart from the target lines.
void writePmfQueriesUsed(line_file& file, const block_results& results, int level, const std::string& suffix,
                         const hit_list* hits) {
  std::string used;
  int count = 0;
  for (int i = 0; i < static_cast<int>(results.queryLevels.size()); ++i) {
    if (results.queryLevels[i] > level) continue;
    ++count;
    if (!used.empty()) used += ',';
    used += std::to_string(results.queries->earlierQueries + i + 1);
  }
  file.linef("pmf_num_queries_used%s=%d", suffix.c_str(), count);
  file.line("pmf_queries_used" + suffix + "=" + used);
  // The number of preserved hits is asked for only when the plan keeps proteins and a hit list
  // exists; otherwise the line says 0.
  file.linef("pmf_hits_preserved%s=%d", suffix.c_str(),
             hits && results.plan->keepProteins ? hits->hitsPreserved(level) : 0);
}

}  // namespace

// Fetches the title's description, cuts it at the first stop character and then limits its length.
// A title may hold several descriptions joined by '\x01', and a line break would split the results
// line, so the cut keeps the first description on one line.
std::string entryDescription(entry_reader& entries, const entry_text& text, const engine_options& options) {
  std::string description = entries.description(text.title);
  // When no stop character is found the search returns npos, and substr then keeps the whole text.
  description = description.substr(0, description.find_first_of(std::string_view(kDescriptionStops, 3)));
  // A negative limit means no limit, while 0 leaves an empty description. The length is counted in
  // bytes.
  if (options.MaxDescriptionLen >= 0 && static_cast<int>(description.size()) > options.MaxDescriptionLen)
    description.resize(static_cast<std::size_t>(options.MaxDescriptionLen));
  return description;
}

// Writes the mass, observed value, charge, candidate count and threshold of each query in the
// block. The first query gets firstNumber + 1, so firstNumber is the count of queries already
// written.
void writeSummaryQueries(line_file& file, const block_results& results, const level_results& levels,
                         int firstNumber, int intensitySigFigs) {
  const query_list& queries = *results.queries;
  bool intensities = queries.positiveIntensitySeen;
  // Intensity lines are written for the whole block or not at all: one query with a nonzero
  // intensity is enough when the list's own flag is not set.
  for (int i = 0; i < queries.countQueries() && !intensities; ++i) intensities = blockQuery(results, i).intensity != 0;
  int number = firstNumber;
  for (int i = 0; i < queries.countQueries(); ++i) {
    const query& q = blockQuery(results, i);
    const query_info* info = queries.queryInfoAt(q.number);
    ++number;
    char charge[kChargeTextRoom];
    chargeMaskToText(q.chargeMask, charge);
    file.linef("qmass%d=%.*f", number, 6, q.value);
    // Without an info record for the query, its value stands in for the observed one.
    file.linef("qexp%d=%.*f,%s", number, 6, info ? info->observedMz : q.value, charge);
    if (intensities) file.linef("qintensity%d=%.*f", number, intensitySigFigs, q.intensity);
    // The per-query vectors may be shorter than the block; a missing value is then written as zero
    // instead of being read past the end.
    const auto at = [&](const auto& values) {
      return i < static_cast<int>(values.size()) ? values[i] : typename std::decay_t<decltype(values)>::value_type{};
    };
    file.linef("qmatch%d=%lld", number, static_cast<long long>(at(levels.candidatesScored)));
    file.linef("qplughole%d=%f", number, at(levels.thresholds));
  }
}

// Writes the ordinary hits followed by the members of the mixtures, each with one line for every
// query of the block and further lines for those that matched. Hit numbers run on from the
// ordinary hits into the members, so with 50 ordinary hits the first member is h51.
void writeProteinHits(line_file& file, const block_results& results, const protein_hits_request& request,
                      const engine_options& options) {
  const hit_list* hits = request.hits;
  const int ordinary = hits ? std::min(request.count, hits->count()) : 0;
  std::vector<int> members;  // mixture members follow as further hits
  if (request.mixtures && hits)
    for (int m = 0; m < request.mixtures->count(); ++m)
      for (int member : request.mixtures->at(m).members)
        if (member >= 0 && member < hits->count()) members.push_back(member);
  // The count has to agree with the calls at the end of this method. Members are filtered against
  // the hit list before they are counted, and a protein that is in two mixtures is counted and
  // written twice.
  file.linef("num_hits=%d", ordinary + static_cast<int>(members.size()));
  const int queryCount = results.queries->countQueries();
  // Writes one hit under the number h, which is its place in the section and not its index in the
  // hit list. A missing entry reader leaves the accession, description and residues empty, but the
  // lines are still written.
  const auto writeHit = [&](int h, const protein_hit& hit) {
    entry_text text;
    if (results.entries) results.entries->read(hit.entry, hit.frame, request.decoy, text);
    if (request.proteins && !request.decoy)
      enterProtein(*request.proteins, {hit.entry, hit.frame, false, text.accession, hit.mass, false});
    int matched = 0;
    for (int q = 0; q < hit.queryCount(); ++q)
      if (hit.query(q).matched != 0) ++matched;
    // The third value is the number of matched records divided by the queries in the block, so 12
    // matches among 40 queries give 0.30. A block with no queries gives 0 instead of a division by
    // zero.
    file.linef("h%d=%s,%.2e,%.2f,%.2f", h, text.accession.c_str(), hit.scores[request.level],
               queryCount > 0 ? static_cast<double>(matched) / queryCount : 0.0, hit.mass);
    file.linef("h%d_text=%s", h,
               results.entries ? entryDescription(*results.entries, text, options).c_str() : "");
    if (hit.frame != 0) file.linef("h%d_frame=%d", h, hit.frame);
    // Numbers continue after the queries of earlier blocks and advance before any skip, so an
    // unmatched query still uses up its number.
    int number = results.queries->earlierQueries;
    for (int i = 0; i < queryCount; ++i) {
      ++number;
      const query& q = blockQuery(results, i);
      // A protein's query records are by query list index, as the engine
      // fills them.
      const int at = kFirstQueryIndex + i;
      // A query beyond the hit's records, without a match or excluded gets -1, so a reader finds a
      // line for every query under every hit.
      if (at >= hit.queryCount() || hit.query(at).matched == 0 || hit.query(at).excluded) {
        file.linef("h%d_q%d=-1", h, number);
        continue;
      }
      const protein_hit_query& pq = hit.query(at);
      ion_match_summary summary = pq.summary;
      double ionScore = pq.ionScore;
      // Ion details count only for a query with ions and a positive ion score; otherwise the ion
      // columns are filled from an empty summary.
      if (!(q.flags & kQueryIons) || ionScore <= 0) {
        summary = ion_match_summary{};
        if (!(q.flags & kQueryTagFlags)) ionScore = 0;
      }
      const double mass = fromFixed(pq.calculatedMass);
      // The place is the record's: one outside the entry names no residues.
      const auto length = static_cast<std::int64_t>(text.residues.size());
      const std::int64_t start = pq.start, end = pq.end;
      // Both ends are included and counted from 0: start 4 and end 9 name six residues and are
      // written as 5 and 10. If the range is not inside the entry, the peptide is empty and both
      // neighbours become '-'.
      const bool inside = start >= 0 && start <= end && end < length;
      const std::string peptide =
          inside ? text.residues.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1))
                 : std::string();
      std::string line;
      appendf(line, "h%d_q%d=%d,%.*f,%.*f,%lld,%lld,%.2f,", h, number, pq.missedCleavages, 6, mass, 6, q.value - mass,
              static_cast<long long>(start) + 1, static_cast<long long>(end) + 1,
              static_cast<double>(summary.matchedIons));
      appendf(line, "%s,%d,%s,%.2f,%lld,", peptide.c_str(), summary.ntermPeaks,
              modString(pq.mods, static_cast<int>(peptide.size()), true).c_str(), ionScore > 0 ? ionScore : 0.0,
              static_cast<long long>(pq.count));
      // This line must be built in exactly this order, since the fields have no names and a reader
      // can tell them apart only by position.
      line += seriesDigits(q, summary.chosenMask, summary.significantMask, *request.head);
      appendf(line, ",%d,%d,%f", summary.ctermPeaks, summary.allPeaks, summary.matchedIntensity);
      file.line(line);
      const std::string losses = lossString(pq.mods, static_cast<int>(peptide.size()));
      if (!losses.empty()) file.linef("h%d_q%d_primary_nl=%s", h, number, losses.c_str());
      // The residue on either side of the peptide, or '-' where it touches that end of the entry.
      const char before = inside && start > 0 ? text.residues[static_cast<std::size_t>(start) - 1] : '-';
      const char after = inside && end + 1 < length ? text.residues[static_cast<std::size_t>(end) + 1] : '-';
      file.linef("h%d_q%d_terms=%c,%c", h, number, before, after);
      // Protein hits use component 0 for their error-tolerant modification, while peptide matches
      // pass the component stored with the match.
      writeErrorTolerantLines(file, "h" + std::to_string(h) + "_q" + std::to_string(number), pq.mods, pq.codon, 0,
                              results, *request.head);
      const std::string subst = substitutionText(pq.substitutions);
      if (!subst.empty()) file.linef("h%d_q%d_subst=%s", h, number, subst.c_str());
      // Tag records share the index of the query records, but the vector may be shorter, hence the
      // check.
      if (static_cast<std::size_t>(at) < hit.tagRecords.size())
        writeTagLines(file, "h" + std::to_string(h) + "_q" + std::to_string(number), q, hit.tagRecords[at]);
    }
  };
  for (int h = 0; h < ordinary; ++h) writeHit(h + 1, hits->hit(h));
  for (std::size_t k = 0; k < members.size(); ++k) writeHit(ordinary + static_cast<int>(k) + 1, hits->hit(members[k]));
}

// Writes a section of its own, head included, with the score, member count, match count and member
// accessions of each mixture. The request must carry mixtures, and a hit list as well when entries
// are read, since both are used without a null check.
void writeMixtures(line_file& file, const block_results& results, const protein_hits_request& request,
                   const std::string& sectionName) {
  writeSectionHead(file, sectionName);
  const mixture_list& mixtures = *request.mixtures;
  file.linef("num_hits=%d", mixtures.count());
  const int queryCount = results.queries->countQueries();
  for (int m = 0; m < mixtures.count(); ++m) {
    const mixture& mix = mixtures.at(m);
    file.linef("h%d_score=%.2e", m + 1, mix.score);
    file.linef("h%d_numprot=%d", m + 1, static_cast<int>(mix.members.size()));
    // The queries of the block corrected by the difference of the two counts: 100 queries with a
    // second count of 3 and a first count of 5 give 98.
    file.linef("h%d_nummatch=%d", m + 1, queryCount + mix.secondCount - mix.firstCount);
    int k = 0;
    for (int member : mix.members) {
      entry_text text;
      if (results.entries && member >= 0 && member < request.hits->count())
        results.entries->read(request.hits->hit(member).entry, request.hits->hit(member).frame, request.decoy, text);
      // A member outside the hit list still gets its line, with an empty accession, so the number
      // of lines agrees with numprot.
      file.linef("h%d_m%d=%s", m + 1, ++k, text.accession.c_str());
    }
  }
}

// Writes the matches of each query in rank order, and returns true if at least one match was
// written. The same pass collects accessions and proteins into the containers the request
// supplies, and either may be null.
bool writePeptideLines(line_file& file, const block_results& results, const results_head& head,
                       const peptide_lines_request& request, int firstNumber, const engine_options& options) {
  bool written = false;
  int number = firstNumber;
  for (int i = 0; i < results.queries->countQueries(); ++i) {
    ++number;
    const query& q = blockQuery(results, i);
    if (i >= static_cast<int>(request.matches.size()) || request.matches[i].empty()) {
      // A query without matches is marked once, at rank 1, so that no query number is missing from
      // the section.
      file.linef("q%d_p%d=-1", number, 1);
      continue;
    }
    // Pointers are sorted instead of the matches, which leaves the request's own order alone and
    // copies no match.
    std::vector<const peptide_match*> matches;
    for (const peptide_match& m : request.matches[i]) matches.push_back(&m);
    // Only error-tolerant tag queries are ranked here; for the others the stored order is already
    // the rank. Scores are compared as whole numbers, so near-equal scores tie and the entry and
    // start position decide.
    if (q.flags & kQueryErrorTolerantTag)
      std::stable_sort(matches.begin(), matches.end(), [](const peptide_match* a, const peptide_match* b) {
        const std::int64_t sa = scoreHundredths(a->score), sb = scoreHundredths(b->score);
        if (sa != sb) return sa > sb;
        if (a->entryIndex != b->entryIndex) return a->entryIndex < b->entryIndex;
        return a->peptideStart < b->peptideStart;
      });
    int p = 0;
    for (const peptide_match* m : matches) {
      ++p;
      written = true;
      const int n = static_cast<int>(m->sequence.size());
      std::vector<const protein_ref*> proteins;
      for (const protein_ref& ref : m->proteins) proteins.push_back(&ref);
      std::stable_sort(proteins.begin(), proteins.end(), [](const protein_ref* a, const protein_ref* b) {
        return a->entry != b->entry ? a->entry < b->entry : a->start < b->start;
      });
      // std::unique drops only neighbours that are equal, so the sort above must come first.
      // References (7,12), (3,5), (7,12) become (3,5), (7,12). The frame is not compared, and the
      // stable sort keeps the first stored of equal references.
      proteins.erase(std::unique(proteins.begin(), proteins.end(),
                                 [](const protein_ref* a, const protein_ref* b) {
                                   return a->entry == b->entry && a->start == b->start;
                                 }),
                     proteins.end());
      const double mass = fromFixed(m->mass);
      std::string line;
      appendf(line, "q%d_p%d=%d,%.*f,%.*f,%d,%s,%d,%s,%.2f,", number, p, m->missedCleavages, 6, mass, 6,
              q.value - mass, m->matchedIons, withSubstitutions(m->sequence, m->substitutions).c_str(), m->ntermPeaks,
              modString(m->mods, n, false).c_str(), m->score);
      line += seriesDigits(q, m->chosenMask, m->significantMask, head);
      // The semicolon parts the match's own fields from the list of entries, whose parts are
      // themselves separated by commas and colons.
      appendf(line, ",%d,%d;", m->ctermPeaks, m->allPeaks);
      std::string terms;
      // The line names the entries that fit the longest line a results file
      // holds, in entry order; the rest are left out, and said so.
      std::size_t written = writtenSize(line), named = 0;
      std::string entry;
      for (std::size_t k = 0; k < proteins.size(); ++k) {
        const protein_ref& ref = *proteins[k];
        entry.clear();
        appendf(entry, "%s%s:%d:%lld:%lld:%lld", k ? "," : "", quoted(ref.accession).c_str(), ref.frame,
                static_cast<long long>(ref.start) + 1, static_cast<long long>(ref.end) + 1,
                static_cast<long long>(ref.count));
        // The size is added before the entry is, so the entry that would pass the limit is left
        // out everywhere: from the line, the terms, the accessions and the proteins. Later entries
        // are not tried, even if shorter.
        written += writtenSize(entry);
        if (written > kLongestResultsLine) break;
        ++named;
        line += entry;
        // One pair per named entry, in the same order as in the line above, for example "K,A:R,G"
        // for two entries. The two lists can be matched only by position.
        if (k) terms += ':';
        appendf(terms, "%c,%c", ref.before, ref.after);
        if (request.accessions) request.accessions->insert(ref.accession);
        // Setting 3 lists the proteins of every match. Setting 2 lists those of the first match
        // only, and only if the peptide is longer than the minimum: with a minimum of 6, seven
        // residues qualify and six do not.
        const bool listed = options.ProteinsInResultsFile == 3 ||
                            (options.ProteinsInResultsFile == 2 && p == 1 && n > options.MinPepLenInPepSummary);
        if (request.proteins && listed)
          enterProtein(*request.proteins, {ref.entry, ref.frame, ref.decoy != 0, ref.accession, ref.mass, true});
      }
      if (named < proteins.size())
        error_reporter::report(ERR_MATCH_ENTRIES_LEFT_OUT, request.job, p, number, request.section,
                               static_cast<int>(proteins.size()), static_cast<int>(named),
                               static_cast<int>(kLongestResultsLine));
      file.line(line);
      file.linef("q%d_p%d_terms=%s", number, p, terms.c_str());
      // The component is named only when quantitation is in use and the stored index is valid.
      if (results.groups && results.groups->quantitationInUse && m->quantComponent >= 0 &&
          m->quantComponent < results.groups->countComponents())
        file.linef("q%d_p%d_comp=%s", number, p, results.groups->component(m->quantComponent).name.c_str());
      const std::string losses = lossString(m->mods, n);
      if (!losses.empty()) file.linef("q%d_p%d_primary_nl=%s", number, p, losses.c_str());
      writeErrorTolerantLines(file, "q" + std::to_string(number) + "_p" + std::to_string(p), m->mods, m->codon,
                              m->quantComponent, results, head);
      const std::string subst = substitutionText(m->substitutions);
      if (!subst.empty()) file.linef("q%d_p%d_subst=%s", number, p, subst.c_str());
      writeTagLines(file, "q" + std::to_string(number) + "_p" + std::to_string(p), q, m->tagRecord);
    }
  }
  return written;
}

// Prints accession, mass and description of the proteins marked for writing, in the order of the
// map. An entry that cannot be read, or a missing reader, leaves the description empty but keeps
// the line.
void writeProteins(line_file& file, protein_map& proteins, entry_reader* entries, const engine_options& options,
                   bool showProgress) {
  // Progress is shown only for more than 50 proteins, counted over the whole map, including those
  // that are not written.
  const bool progress = showProgress && options.ProteinsInResultsFile > 1 && proteins.size() > 50;
  auto last = std::chrono::steady_clock::now();
  if (progress) std::cout << "Writing results file." << std::flush;
  for (const auto& [entry, protein] : proteins) {
    if (!protein.write) continue;
    entry_text text;
    std::string description;
    if (entries && entries->read(protein.entry, protein.frame, false, text))
      description = entryDescription(*entries, text, options);
    std::string line = quoted(protein.accession) + "=";
    appendf(line, "%.2f,", protein.mass);
    file.line(line + quoted(description));
    // At most one dot every two seconds. Each is flushed at once, as without a line end it could
    // otherwise sit in the buffer.
    if (progress && std::chrono::steady_clock::now() - last >= std::chrono::seconds(2)) {
      std::cout << '.' << std::flush;
      last = std::chrono::steady_clock::now();
    }
  }
  if (progress) std::cout << "<BR>\n" << std::flush;
}

// Writes the run totals, score histograms, times, database names and collected warnings. The start
// time and totals come from the block results, while totalQueries is passed in because a block
// knows only its own queries.
void writeHeaderSection(line_file& file, const block_results& results, const results_head& head, int totalQueries) {
  writeSectionHead(file, outfile::kSectionNames[outfile::kHeader]);
  const search_totals& run = results.totals;
  file.linef("sequences=%lld", static_cast<long long>(run.sequences));
  file.linef("sequences_after_tax=%lld", static_cast<long long>(run.sequencesAfterTaxonomy));
  file.linef("residues=%lld", static_cast<long long>(run.residues));
  // The chosen levels are clamped because they index the histograms directly; target and decoy may
  // have settled on different levels.
  const int level = std::clamp(results.chosenLevel, 0, kReportLevels - 1);
  const int decoyLevel = std::clamp(results.chosenDecoyLevel, 0, kReportLevels - 1);
  if (results.target) writeDistribution(file, "distribution", results.target->histograms[level]);
  if (results.decoy) writeDistribution(file, "distribution_decoy", results.decoy->histograms[decoyLevel]);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Elapsed seconds up to this call, from the same reading of the clock that gives the date and
  // time lines.
  file.linef("exec_time=%lld", static_cast<long long>(now - run.startTime));
  file.linef("date=%lld", static_cast<long long>(now));
  file.linef("time=%.2d:%.2d:%.2d", local.tm_hour, local.tm_min, local.tm_sec);
  file.linef("queries=%d", totalQueries);
  if (results.plan->levels > 1) {
    writePmfQueriesUsed(file, results, level, "", results.targetHits);
    if (results.decoy) writePmfQueriesUsed(file, results, decoyLevel, "_decoy", results.decoyHits);
  }
  file.linef("max_hits=%d", head.maxHits);
  file.line("version=2.2.04");
  // The slot's names are character arrays of fixed size that may be filled to the last byte with
  // no '\0', so the length is bounded by the array size.
  const auto slotText = [](const char* text, std::size_t room) { return std::string(text, strnlen(text, room)); };
  const database_slot* db = results.database;
  file.line("fastafile=" + (db ? slotText(db->fullPath, sizeof db->fullPath) : std::string()));
  file.line("release=" + (db ? slotText(db->fileName, sizeof db->fileName) : std::string()));
  // Written without decimals; passing through a double keeps whole numbers exact up to 2^53.
  if (head.taskId) file.linef("taskid=%.0f", static_cast<double>(*head.taskId));
  // Takes the messages collected so far, numbered from 0; one reported after this point is not in
  // the header.
  for (int i = 0; i < error_reporter::getResultsFileMessageCount(); ++i)
    file.line("Warn" + std::to_string(i) + "=" + error_reporter::getResultsFileMessage(i));
}

}  // namespace vendrax
