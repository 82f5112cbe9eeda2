#include "nph_tolvex/engine/records/peptide_match_lists.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "nph_tolvex/engine/records/query_score_lists.h"

namespace vendrax {

namespace {

int sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// One sequence holds the other.
bool contains(const std::string& a, const std::string& b) {
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

// For an error-tolerant tag query: a peptide of equal score that holds, or
// is held in, a peptide with a lower ordering key gives way to it.
bool givesWayTo(const peptide_match& m, const peptide_match& other) {
  return scoreHundredths(m.score) == scoreHundredths(other.score) && m.orderingKey() > other.orderingKey() &&
         contains(m.sequence, other.sequence);
}

// a goes before b in the merged list: the higher score in hundredths, then
// the lower ordering key (the entry, then the peptide's start), whichever
// thread found them; for error-tolerant tag queries equal keys then go by
// identity order. Matches that tie still are from one entry, so from one
// thread, and keep that thread's order (context, then place in its list).
bool mergesAhead(const peptide_match& a, const peptide_match& b, bool errorTolerantTag,
                 const match_identity_rules& rules) {
  const std::int64_t scoreA = scoreHundredths(a.score), scoreB = scoreHundredths(b.score);
  if (scoreA != scoreB) return scoreA > scoreB;
  if (a.orderingKey() != b.orderingKey()) return a.orderingKey() < b.orderingKey();
  return errorTolerantTag && comparePeptideMatches(a, b, rules) < 0;
}

}  // namespace

int comparePeptideMatches(const peptide_match& a, const peptide_match& b, const match_identity_rules& rules) {
  const std::size_t shorter = std::min(a.sequence.size(), b.sequence.size());
  if (int c = shorter ? std::memcmp(a.sequence.data(), b.sequence.data(), shorter) : 0) return sign(c);
  if (a.sequence.size() != b.sequence.size()) return a.sequence.size() < b.sequence.size() ? -1 : 1;
  if (a.substitutions.count != b.substitutions.count) return sign(a.substitutions.count - b.substitutions.count);
  const int subs = std::clamp<int>(a.substitutions.count, 0, substitution_block::kMaxSubstitutions);
  for (int i = 0; i < subs; ++i) {
    if (a.substitutions.positions[i] != b.substitutions.positions[i])
      return a.substitutions.positions[i] > b.substitutions.positions[i] ? -1 : 1;
    if (a.substitutions.putIn[i] != b.substitutions.putIn[i])
      return sign(static_cast<unsigned char>(a.substitutions.putIn[i]) - static_cast<unsigned char>(b.substitutions.putIn[i]));
  }
  if (rules.errorTolerantStage && a.mods.errorTolerantEntry != b.mods.errorTolerantEntry)
    return a.mods.errorTolerantEntry > b.mods.errorTolerantEntry ? -1 : 1;
  if (rules.storeModPermutations) {
    const std::size_t n = a.sequence.size() + 2;
    const auto& pa = a.mods.positions;
    const auto& pb = b.mods.positions;
    for (std::size_t i = 0; i < n; ++i) {
      const int ca = i < pa.size() ? pa[i] : 0;
      const int cb = i < pb.size() ? pb[i] : 0;
      if (ca != cb) return sign(ca - cb);
    }
  }
  return 0;
}

void addProteinRef(peptide_match& match, protein_ref ref) { match.proteins.push_back(std::move(ref)); }

void peptide_match_lists::query_list::rotate(int first, int middle, int last) {
  std::rotate(slots.begin() + first, slots.begin() + middle, slots.begin() + last);
  std::rotate(home.begin() + first, home.begin() + middle, home.begin() + last);
}

void peptide_match_lists::query_list::sendHome() {
  for (std::size_t i = 0; i < home.size(); ++i) {
    while (home[i] != i) {
      const std::size_t to = home[i];
      std::swap(slots[i], slots[to]);
      std::swap(home[i], home[to]);
    }
  }
}

void peptide_match_lists::init(int queryCount, const match_identity_rules& rules) {
  rules_ = rules;
  // Every kept match is reset in place, keeping the room of its texts and
  // lists (a slot is read only once a match is copied into it).
  lists_.resize(static_cast<std::size_t>(std::max(queryCount, 0)));
  for (auto& list : lists_) {
    if (list.slots.empty()) {
      list.slots.resize(kSlots);
      for (int i = 0; i < kSlots; ++i) list.home.push_back(static_cast<std::uint8_t>(i));
    }
    list.sendHome();
    for (peptide_match& slot : list.slots) {
      slot.score = 0;
      slot.proteins.clear();
    }
    list.count = 0;
    list.matched = false;
  }
}

std::span<const peptide_match> peptide_match_lists::matches(int query) const {
  const auto& list = lists_.at(static_cast<std::size_t>(query));
  return {list.slots.data(), static_cast<std::size_t>(list.count)};
}

std::span<peptide_match> peptide_match_lists::matches(int query) {
  auto& list = lists_.at(static_cast<std::size_t>(query));
  return {list.slots.data(), static_cast<std::size_t>(list.count)};
}

bool peptide_match_lists::restore(int query, std::vector<peptide_match>& kept, bool matched) {
  auto& list = lists_.at(static_cast<std::size_t>(query));
  if (kept.size() > list.slots.size()) return false;
  for (std::size_t i = 0; i < kept.size(); ++i) list.slots[i] = std::move(kept[i]);
  list.count = static_cast<int>(kept.size());
  list.matched = matched;
  return true;
}

void peptide_match_lists::removeSlot(query_list& list, int index) {
  list.slots[index].score = 0;
  list.slots[index].proteins.clear();
  list.rotate(index, index + 1, list.count);
  --list.count;
}

int peptide_match_lists::positionFor(query_list& list, const peptide_match& candidate, bool errorTolerantTagQuery,
                                     bool* drop) {
  const std::int64_t score = scoreHundredths(candidate.score);
  if (!errorTolerantTagQuery) {
    int at = list.count;
    while (at > 0) {
      const auto& kept = list.slots[at - 1];
      const std::int64_t keptScore = scoreHundredths(kept.score);
      if (keptScore < score || (keptScore == score && kept.orderingKey() > candidate.orderingKey())) {
        --at;
        continue;
      }
      break;
    }
    return at;
  }
  int at = 0;
  while (at < list.count && scoreHundredths(list.slots[at].score) > score) ++at;
  // Equal scores: a related peptide with a lower key wins; one with a
  // higher key gives way.
  for (int i = at; i < list.count && scoreHundredths(list.slots[i].score) == score;) {
    const auto& kept = list.slots[i];
    if (contains(kept.sequence, candidate.sequence)) {
      if (kept.orderingKey() < candidate.orderingKey()) {
        *drop = true;
        return 0;
      }
      removeSlot(list, i);
      continue;
    }
    ++i;
  }
  while (at < list.count && scoreHundredths(list.slots[at].score) == score &&
         (list.slots[at].orderingKey() < candidate.orderingKey() ||
          comparePeptideMatches(list.slots[at], candidate, rules_) < 0))
    ++at;
  return at;
}

bool peptide_match_lists::keepPeptideMatch(int query, const peptide_match& candidate, const protein_ref& found,
                                           bool errorTolerantTagQuery) {
  if (query < 0 || query >= queryCount()) return false;
  // The protein's count is known once the whole protein has been searched.
  protein_ref ref = found;
  ref.count = protein_ref::kPending;
  auto& list = lists_[static_cast<std::size_t>(query)];
  for (int i = 0; i < list.count; ++i) {
    if (comparePeptideMatches(list.slots[i], candidate, rules_) == 0) {
      addProteinRef(list.slots[i], std::move(ref));
      list.matched = true;
      return true;
    }
  }
  bool drop = false;
  const int at = list.count == 0 ? 0 : positionFor(list, candidate, errorTolerantTagQuery, &drop);
  if (drop || at >= kSlots) return false;
  // The match takes the first free slot, or that of the last match when
  // the list is full; the slots between move down one place.
  const int taken = std::min(list.count, kSlots - 1);
  list.rotate(at, taken, taken + 1);
  list.count = std::min(list.count + 1, kSlots);
  peptide_match& slot = list.slots[at];
  slot = candidate;
  slot.proteins.clear();
  slot.merged = false;
  addProteinRef(slot, std::move(ref));
  list.matched = true;
  return true;
}

std::vector<std::vector<peptide_match>> mergePeptideMatches(std::span<const peptide_match_lists* const> contexts,
                                                             const match_identity_rules& rules,
                                                             const std::vector<bool>& errorTolerantTagQueries) {
  int queries = 0;
  for (const auto* c : contexts)
    if (c) queries = std::max(queries, c->queryCount());
  std::vector<std::vector<peptide_match>> merged(static_cast<std::size_t>(queries));
  std::vector<std::vector<bool>> taken(contexts.size());
  for (int q = 0; q < queries; ++q) {
    const bool etTag = q < static_cast<int>(errorTolerantTagQueries.size()) && errorTolerantTagQueries[q];
    for (std::size_t c = 0; c < contexts.size(); ++c)
      taken[c].assign(contexts[c] && q < contexts[c]->queryCount() ? contexts[c]->matches(q).size() : 0, false);
    for (int pass = 0; pass < peptide_match_lists::kSlots; ++pass) {
      const peptide_match* best = nullptr;
      std::size_t bestContext = 0, bestIndex = 0;
      for (std::size_t c = 0; c < contexts.size(); ++c) {
        for (std::size_t i = 0; i < taken[c].size(); ++i) {
          if (taken[c][i]) continue;
          const auto& m = contexts[c]->matches(q)[i];
          if (!best || mergesAhead(m, *best, etTag, rules)) best = &m, bestContext = c, bestIndex = i;
        }
      }
      if (!best) break;
      taken[bestContext][bestIndex] = true;
      peptide_match out = *best;
      out.merged = true;
      for (std::size_t c = 0; c < contexts.size(); ++c) {
        if (c == bestContext) continue;
        for (std::size_t i = 0; i < taken[c].size(); ++i) {
          const auto& m = contexts[c]->matches(q)[i];
          if (taken[c][i]) continue;
          if (comparePeptideMatches(m, *best, rules) == 0) {
            taken[c][i] = true;
            out.proteins.insert(out.proteins.end(), m.proteins.begin(), m.proteins.end());
          } else if (etTag && givesWayTo(m, *best)) {
            taken[c][i] = true;  // as the list of one thread would have dropped it
          }
        }
      }
      merged[static_cast<std::size_t>(q)].push_back(std::move(out));
    }
  }
  return merged;
}

}  // namespace vendrax
