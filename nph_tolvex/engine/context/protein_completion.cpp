// Turning an entry's matches into its protein record: the counted queries
// and their contributions, the protein (or best segment) score, the
// protein's mass, and the pending protein references of its kept matches.
#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "nph_tolvex/engine/context/block_preparation.h"
#include "nph_tolvex/engine/digest/match_mass_rules.h"
#include "nph_tolvex/engine/digest/peptide_candidate_matching.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/engine/scoring/match_probability.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"

namespace vendrax {

namespace {

struct counted_query {
  int start = 0;
  int end = 0;
  int query = 0;
};

double contributionOf(const search_thread_context& context, const protein_hit_query& slot) {
  const log_score_table* table = context.block().logScores;
  return std::max(0.0, slot.ionScore - (table ? table->logScoreOf(slot.count) : 0.0));
}

// What a query brings to the duplicate rule: its contribution, raised by
// the chance that a random peptide of the matched length meets its
// sequence and composition qualifiers when it has such qualifiers.
double duplicateWeight(const search_thread_context& context, int q, const protein_hit_query& slot) {
  const double contribution = contributionOf(context, slot);
  const match_probability_tables* tables = context.block().probabilities;
  if (!tables || tables->qualifierProbabilities(q).empty()) return contribution;
  return contribution + tables->qualifierProbability(q, slot.end - slot.start + 1);
}

// Scores the protein over a segment of the given length (or the whole
// protein): the driver's probability score, or without one the summed
// contributions of the counted queries that are not excluded.
double scoreOver(search_thread_context& context, protein_hit& protein, int length) {
  const search_block_data& block = context.block();
  if (block.scoreProtein) {
    block.scoreProtein(protein, length);
    return protein.bestScore(context.current().settings().plan->levels);
  }
  double sum = 0;
  protein.forEachTouched([&](int q) {
    const protein_hit_query& slot = protein.query(q);
    if (protein.terms(q).consider && !slot.excluded) sum += contributionOf(context, slot);
  });
  protein.scores.fill(0);
  protein.scores[0] = sum;
  return sum;
}

// The best segment of the given length: its queries stay counted, the
// others are marked excluded.
void scoreProteinSegment(search_thread_context& context, protein_hit& protein, int segmentLength) {
  const query_list& queries = *context.block().queries;
  std::vector<counted_query> counted;
  protein.forEachTouched([&](int q) {
    const protein_hit_query& slot = protein.query(q);
    const query* record = queries.queryAt(q);
    if (q < kFirstQueryIndex || !slot.matched || !protein.terms(q).consider || !record ||
        (record->flags & kQueryErrorTolerantTag))
      return;
    counted.push_back({slot.start, slot.end, q});
  });
  std::stable_sort(counted.begin(), counted.end(),
                   [](const counted_query& a, const counted_query& b) { return a.start < b.start; });
  auto select = [&](std::size_t first) {
    std::size_t members = 0;
    for (std::size_t i = 0; i < counted.size(); ++i) {
      const bool inside = i >= first && counted[i].end < counted[first].start + segmentLength;
      protein.touch(counted[i].query).excluded = inside ? 0 : 1;
      members += inside;
    }
    return members;
  };
  double best = -1;
  std::size_t bestFirst = 0;
  for (std::size_t first = 0; first < counted.size(); ++first) {
    const std::size_t members = select(first);
    const double score = scoreOver(context, protein, segmentLength);
    if (score > best) {
      best = score;
      bestFirst = first;
    }
    if (members == counted.size()) break;
  }
  if (!counted.empty()) {
    select(bestFirst);
    scoreOver(context, protein, segmentLength);
  }
}

// The entry's plain residue mass in Da, with the terminal groups.
double proteinMass(const search_thread_context& context, const mass_component& component) {
  const search_block_data& block = context.block();
  const mass_component& masses = block.plainMasses ? *block.plainMasses : component;
  return plainProteinMass(masses, block.params->massType,
                          std::string_view(context.residues(), static_cast<std::size_t>(context.length())));
}

}  // namespace

void scoreProteinQueries(search_thread_context& context, protein_hit& protein) {
  const search_block_data& block = context.block();
  const query_list& queries = *block.queries;
  // A plain mass counts whether the protein matched it or not, as in a
  // fingerprint: a miss is evidence against the protein too. So with plain
  // masses in the block every slot is looked at; otherwise only the slots
  // the entry touched can count.
  if (!block.kinds || block.kinds->plainMasses) protein.touchAll();
  std::vector<counted_query> counted;
  protein.forEachTouched([&](int q) {
    if (q < kFirstQueryIndex) return;
    const protein_hit_query& slot = protein.query(q);
    std::int32_t& consider = protein.terms(q).consider;
    const query* record = queries.queryAt(q);
    if (record && !(record->flags & kQueryIonsOrTags))
      consider = 1;
    else
      consider = record && slot.matched && slot.ionScore > 0 ? 1 : 0;
    if (consider && slot.matched) counted.push_back({slot.start, slot.end, q});
  });
  // Of the queries that matched one peptide one stays counted: with
  // intensity groups the one of the lowest group, then the one with the
  // larger contribution (raised by its qualifier chance), then the earlier
  // query.
  const auto groupOf = [&](int q) {
    return block.queryGroups && q < static_cast<int>(block.queryGroups->size()) ? (*block.queryGroups)[q] : 0;
  };
  std::stable_sort(counted.begin(), counted.end(), [](const counted_query& a, const counted_query& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  for (std::size_t i = 0; i < counted.size();) {
    std::size_t j = i;
    int winner = counted[i].query;
    for (; j < counted.size() && counted[j].start == counted[i].start && counted[j].end == counted[i].end; ++j) {
      const int q = counted[j].query;
      if (groupOf(q) != groupOf(winner)) {
        if (groupOf(q) < groupOf(winner)) winner = q;
        continue;
      }
      const double a = duplicateWeight(context, q, protein.query(q));
      const double b = duplicateWeight(context, winner, protein.query(winner));
      if (a > b || (a == b && q < winner)) winner = q;
    }
    for (std::size_t k = i; k < j; ++k)
      if (counted[k].query != winner) protein.terms(counted[k].query).consider = 0;
    i = j;
  }
}

bool completeProtein(search_thread_context& context, const mass_component& component) {
  const search_block_data& block = context.block();
  completeProteinRefs(context, component);
  if (block.plan->stage == 1) return false;
  result_set& store = context.current();
  protein_hit& protein = store.entryProtein();
  int smallestStart = context.length();
  int largestEnd = -1;
  protein.forEachTouched([&](int q) {
    const protein_hit_query& slot = protein.query(q);
    if (q < kFirstQueryIndex || !slot.matched) return;
    smallestStart = std::min(smallestStart, slot.start);
    largestEnd = std::max(largestEnd, slot.end);
  });
  if (largestEnd < 0) {
    store.countUnmatchedEntry();
    return false;
  }
  scoreProteinQueries(context, protein);
  protein.scores.fill(0);
  const int length = context.length();
  const int segment = block.segmentLength > 0 ? std::min(block.segmentLength, length) : length;
  if (segment < largestEnd - smallestStart + 1)
    scoreProteinSegment(context, protein, segment);
  else
    scoreOver(context, protein, length);
  store.addToDistribution(store.settings().plan->levels);
  protein.entry = context.entryIndex();
  protein.frame = context.frame();
  protein.mass = proteinMass(context, component);
  protein.hasMatches = 1;
  return &store.insertProtein() != &protein;
}

void completeProteinRefs(search_thread_context& context, const mass_component& component) {
  result_set& store = context.current();
  const protein_hit& protein = store.entryProtein();
  const double mass = proteinMass(context, component);
  const std::int32_t entry = context.entryIndex();
  const std::int32_t frame = context.frame();
  const std::int32_t decoy = context.decoyInUse() ? 1 : 0;
  for (const int q : context.flags().setQueries()) {
    for (peptide_match& match : store.peptides().matches(q))
      for (protein_ref& ref : match.proteins) {
        if (ref.count != protein_ref::kPending || ref.entry != entry || ref.frame != frame || ref.decoy != decoy)
          continue;
        ref.mass = mass;
        ref.count = protein.query(q).count;
      }
  }
}

void expandModificationStrings(std::span<search_thread_context* const> contexts) {
  for (search_thread_context* context : contexts) {
    const mass_component& component = context->component();
    const auto& records = component.residueVariableRecords;
    for (auto kind : {search_thread_context::kTarget, search_thread_context::kDecoy,
                      search_thread_context::kErrorTolerant}) {
      result_set* store = context->resultSet(kind);
      if (!store) continue;
      for (int q = kFirstQueryIndex; q < store->peptides().queryCount(); ++q)
        for (peptide_match& match : store->peptides().matches(q)) {
          const int n = static_cast<int>(match.sequence.size());
          auto& codes = match.mods.positions;
          if (static_cast<int>(codes.size()) < n + 2) continue;
          for (int k = 1; k <= n; ++k) {
            const int code = codes[k];
            if (code >= 1 && code <= static_cast<int>(records.size()) && code != mod_position_strings::kUnsuspectedSite)
              codes[k] = static_cast<unsigned char>(records[code - 1]->index);
          }
          component.fillModPositions(match.sequence.c_str(), codes.data(), n);
        }
    }
  }
}

}  // namespace vendrax
