#include "nph_tolvex/engine/records/peptide_match_lists.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "nph_tolvex/engine/records/query_score_lists.h"

namespace vendrax {

namespace {

int sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// One sequence holds the other.
bool contains(const std::string& a, const std::string& b) {
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

// Tells, of matches taken in list order, which are reported: every match of
// an ordinary query; of an error-tolerant tag query, a match that does not
// give way to a reported one of equal score before it.
class reported_walk {
 public:
  explicit reported_walk(bool errorTolerantTag) : errorTolerantTag_(errorTolerantTag) {}

  bool reported(const peptide_match& m) {
    if (errorTolerantTag_) {
      const std::int64_t score = scoreHundredths(m.score);
      if (!level_.empty() && scoreHundredths(level_.back()->score) != score) level_.clear();
      for (const peptide_match* r : level_)
        if (contains(m.sequence, r->sequence)) return false;
      level_.push_back(&m);
    }
    ++count_;
    return true;
  }
  int count() const { return count_; }

 private:
  bool errorTolerantTag_;
  std::vector<const peptide_match*> level_;  // the last ones reported, of one score
  int count_ = 0;
};

// The order of a list: the higher score in hundredths first, then the
// peptide's identity order (comparePeptideMatches). Neither depends on the
// entry a match was found in, so a list of some of the entries keeps every
// peptide of them that the list of all the entries keeps.
int rankOrder(const peptide_match& a, const peptide_match& b, const match_identity_rules& rules) {
  const std::int64_t scoreA = scoreHundredths(a.score), scoreB = scoreHundredths(b.score);
  if (scoreA != scoreB) return scoreA > scoreB ? -1 : 1;
  return comparePeptideMatches(a, b, rules);
}

// The order in which the reported matches are written: the higher score
// in hundredths, then the lower ordering key (the entry, then the
// peptide's start) of the match found first.
bool writtenAhead(const peptide_match& a, const peptide_match& b) {
  const std::int64_t scoreA = scoreHundredths(a.score), scoreB = scoreHundredths(b.score);
  if (scoreA != scoreB) return scoreA > scoreB;
  return a.orderingKey() < b.orderingKey();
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

void peptide_match_lists::query_list::grow() {
  home.push_back(static_cast<std::uint32_t>(slots.size()));
  slots.emplace_back();
}

void peptide_match_lists::init(int queryCount, const match_identity_rules& rules) {
  rules_ = rules;
  // Every kept match is reset in place, keeping the room of its texts and
  // lists (a slot is read only once a match is copied into it). A list
  // holds one slot more than it keeps: a full list takes a better match
  // there before it lets go of its last. An error-tolerant tag query's
  // list grows its slots as it fills.
  lists_.resize(static_cast<std::size_t>(std::max(queryCount, 0)));
  for (auto& list : lists_) {
    while (list.slots.size() <= static_cast<std::size_t>(kReported)) list.grow();
    list.sendHome();
    for (peptide_match& slot : list.slots) {
      slot.score = 0;
      slot.proteins.clear();
    }
    list.count = 0;
    list.kept = kReported;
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

double peptide_match_lists::reportLevel(int query) const {
  const auto& list = lists_.at(static_cast<std::size_t>(query));
  return list.count > 0 && list.count >= list.kept ? list.slots[static_cast<std::size_t>(list.count - 1)].score : 0;
}

bool peptide_match_lists::restore(int query, std::vector<peptide_match>& kept, bool matched,
                                  bool errorTolerantTagQuery) {
  auto& list = lists_.at(static_cast<std::size_t>(query));
  const int most = keptFor(errorTolerantTagQuery);
  if (kept.size() > static_cast<std::size_t>(most)) return false;
  for (std::size_t i = 1; i < kept.size(); ++i)
    if (scoreHundredths(kept[i].score) > scoreHundredths(kept[i - 1].score)) return false;
  while (list.slots.size() < kept.size()) list.grow();
  for (std::size_t i = 0; i < kept.size(); ++i) list.slots[i] = std::move(kept[i]);
  list.count = static_cast<int>(kept.size());
  list.kept = most;
  list.matched = matched;
  return true;
}

int peptide_match_lists::positionFor(const query_list& list, const peptide_match& candidate) const {
  int at = list.count;
  while (at > 0 && rankOrder(list.slots[static_cast<std::size_t>(at - 1)], candidate, rules_) > 0) --at;
  return at;
}

peptide_match& peptide_match_lists::takeBetter(query_list& list, int found, const peptide_match& candidate) {
  peptide_match& kept = list.slots[static_cast<std::size_t>(found)];
  const std::int64_t score = scoreHundredths(candidate.score), keptScore = scoreHundredths(kept.score);
  if (score < keptScore || (score == keptScore && candidate.orderingKey() >= kept.orderingKey())) return kept;
  std::vector<protein_ref> proteins = std::move(kept.proteins);
  kept = candidate;
  kept.proteins = std::move(proteins);
  kept.merged = false;
  // A higher score moves the match up, the matches between down one place.
  int at = found;
  while (at > 0 && rankOrder(list.slots[static_cast<std::size_t>(at - 1)], kept, rules_) > 0) --at;
  list.rotate(at, found, found + 1);
  return list.slots[static_cast<std::size_t>(at)];
}

bool peptide_match_lists::keepPeptideMatch(int query, const peptide_match& candidate, const protein_ref& found,
                                           bool errorTolerantTagQuery) {
  if (query < 0 || query >= queryCount()) return false;
  // The protein's count is known once the whole protein has been searched.
  protein_ref ref = found;
  ref.count = protein_ref::kPending;
  auto& list = lists_[static_cast<std::size_t>(query)];
  list.kept = keptFor(errorTolerantTagQuery);
  for (int i = 0; i < list.count; ++i) {
    if (comparePeptideMatches(list.slots[static_cast<std::size_t>(i)], candidate, rules_) == 0) {
      addProteinRef(takeBetter(list, i, candidate), std::move(ref));
      list.matched = true;
      return true;
    }
  }
  if (list.count >= list.kept &&
      rankOrder(candidate, list.slots[static_cast<std::size_t>(list.count - 1)], rules_) > 0)
    return false;
  // The match takes the first free slot, moved to its place; the slots
  // between move down one place, and a full list lets go of its last.
  if (static_cast<std::size_t>(list.count) == list.slots.size()) list.grow();
  const int at = positionFor(list, candidate);
  list.rotate(at, list.count, list.count + 1);
  ++list.count;
  peptide_match& slot = list.slots[static_cast<std::size_t>(at)];
  slot = candidate;
  slot.proteins.clear();
  slot.merged = false;
  addProteinRef(slot, std::move(ref));
  while (list.count > list.kept) {
    peptide_match& last = list.slots[static_cast<std::size_t>(list.count - 1)];
    last.score = 0;
    last.proteins.clear();
    --list.count;
  }
  list.matched = true;
  return true;
}

std::vector<std::vector<peptide_match>> mergePeptideMatches(std::span<const peptide_match_lists* const> contexts,
                                                             const match_identity_rules& rules,
                                                             const std::vector<bool>& errorTolerantTagQueries) {
  constexpr int kUnseen = -1, kLeft = -2;
  int queries = 0;
  for (const auto* c : contexts)
    if (c) queries = std::max(queries, c->queryCount());
  std::vector<std::vector<peptide_match>> merged(static_cast<std::size_t>(queries));
  std::vector<const peptide_match*> pool;  // the query's matches of every context, in merge order
  std::vector<std::size_t> byIdentity;
  std::vector<int> peptideOf;  // per pooled match: its peptide, the same for identical matches
  std::vector<int> placed;     // per peptide: its place in the merged list, kUnseen or kLeft
  for (int q = 0; q < queries; ++q) {
    const bool etTag = q < static_cast<int>(errorTolerantTagQueries.size()) && errorTolerantTagQueries[q];
    pool.clear();
    for (const auto* c : contexts)
      if (c && q < c->queryCount())
        for (const peptide_match& m : c->matches(q)) pool.push_back(&m);
    // In list order; of identical matches of one score the one found first
    // (the lower key) stands for the peptide.
    std::stable_sort(pool.begin(), pool.end(), [&](const peptide_match* a, const peptide_match* b) {
      const int order = rankOrder(*a, *b, rules);
      return order != 0 ? order < 0 : a->orderingKey() < b->orderingKey();
    });
    byIdentity.resize(pool.size());
    std::iota(byIdentity.begin(), byIdentity.end(), std::size_t{0});
    std::stable_sort(byIdentity.begin(), byIdentity.end(), [&](std::size_t a, std::size_t b) {
      return comparePeptideMatches(*pool[a], *pool[b], rules) < 0;
    });
    peptideOf.assign(pool.size(), 0);
    int peptides = 0;
    for (std::size_t k = 0; k < byIdentity.size(); ++k) {
      if (k > 0 && comparePeptideMatches(*pool[byIdentity[k - 1]], *pool[byIdentity[k]], rules) != 0) ++peptides;
      peptideOf[byIdentity[k]] = peptides;
    }
    placed.assign(static_cast<std::size_t>(peptides) + 1, kUnseen);
    // Each peptide is placed, or left out, where its best match stands; its
    // other matches bring their proteins. The list keeps as many peptides
    // as one list of all the entries does.
    auto& out = merged[static_cast<std::size_t>(q)];
    const auto kept = static_cast<std::size_t>(peptide_match_lists::keptFor(etTag));
    for (std::size_t i = 0; i < pool.size(); ++i) {
      const peptide_match& m = *pool[i];
      int& at = placed[static_cast<std::size_t>(peptideOf[i])];
      if (at >= 0) {
        auto& proteins = out[static_cast<std::size_t>(at)].proteins;
        proteins.insert(proteins.end(), m.proteins.begin(), m.proteins.end());
        continue;
      }
      if (at == kLeft) continue;
      if (out.size() == kept) {
        at = kLeft;
        continue;
      }
      at = static_cast<int>(out.size());
      out.push_back(m);
      out.back().merged = true;
    }
  }
  return merged;
}

bool keepReportedMatches(std::vector<peptide_match>& matches, bool errorTolerantTagQuery) {
  reported_walk walk(errorTolerantTagQuery);
  std::vector<bool> reported(matches.size(), false);
  const auto chosenFrom = static_cast<std::size_t>(peptide_match_lists::kErrorTolerantTagChosen);
  const bool letGo = errorTolerantTagQuery && matches.size() > chosenFrom;
  for (std::size_t i = 0; i < std::min(matches.size(), chosenFrom) && walk.count() < peptide_match_lists::kReported; ++i)
    reported[i] = walk.reported(matches[i]);
  const bool bounded = letGo && walk.count() < peptide_match_lists::kReported;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < matches.size(); ++i)
    if (reported[i]) {
      if (kept != i) matches[kept] = std::move(matches[i]);
      ++kept;
    }
  matches.resize(kept);
  std::stable_sort(matches.begin(), matches.end(), writtenAhead);
  return bounded;
}

}  // namespace vendrax
