// Peptide matches: flat forms (byte-exact round trips, short buffers
// refused), the top-10 lists of a context and the merge of contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "nph_tolvex/engine/records/peptide_match.h"
#include "nph_tolvex/engine/records/peptide_match_lists.h"
#include "nph_tolvex/engine/records/query_score_lists.h"
#include "tests/support/string_false_positives.h"

namespace vendrax {
namespace {

// Any entry a record may name.
constexpr entry_bounds kAnyEntry{0, INT32_MAX};

peptide_match sampleMatch(const std::string& sequence, double score, std::int32_t key, bool extra) {
  peptide_match m;
  m.missedCleavages = 1;
  m.mass = (std::int64_t{1} << 36) + 12345;
  m.peptideStart = key;
  m.entryIndex = 7;
  m.matchedIons = 19;
  m.sequence = sequence;
  m.ntermPeaks = -3;
  m.ctermPeaks = 300;
  m.allPeaks = 4;
  m.mods.init(static_cast<int>(sequence.size()), extra);
  m.mods.positions[2] = 3;
  m.mods.lossChoices[2] = '1';
  m.mods.extraDelta = -(std::int64_t{5} << 33);
  m.substitutions.count = 1;
  m.substitutions.positions[0] = 4;
  m.substitutions.replaced[0] = 'X';
  m.substitutions.putIn[0] = 'L';
  m.score = score;
  m.chosenMask = 0x8000000000000001ull;
  m.significantMask = 0x40;
  m.quantComponent = 2;
  return m;
}

template <class Flatten>
std::vector<unsigned char> flat(std::size_t size, Flatten f) {
  std::vector<unsigned char> buffer(size, 0xEE);
  EXPECT_EQ(f(std::span<unsigned char>(buffer)), size);
  return buffer;
}

TEST(PeptideMatchFlat, RoundTripIsByteExact) {
  for (bool extra : {false, true}) {
    for (const auto& [tag, codons] : {std::pair{std::size_t{0}, false}, {std::size_t{604}, false}, {std::size_t{0}, true}}) {
      const peptide_match_layout layout{12, extra, tag, codons};
      peptide_match m = sampleMatch("PEPTIDEK", 45.67, 99, extra);
      if (tag) m.tagRecord.assign(tag, 0x5A);
      // A deletion: the longest codon string of a 12-residue peptide (40 bases).
      if (codons) m.codon = {1, -(std::int64_t{71} << 16), std::string(40, 'G'), "ATGNNCTTAGG"};
      m.proteins.resize(3);
      const std::size_t size = peptideMatchFlatSize(layout);
      EXPECT_EQ(size, 13 + (extra ? 8 * 12 + 30 : 2 * 12 + 26) + 86 + tag + (codons ? 12 + 2 * 41 : 0));
      const auto first = flat(size, [&](auto b) { return flattenPeptideMatch(m, layout, b); });
      peptide_match back;
      ASSERT_EQ(unflattenPeptideMatch(back, layout, first, kAnyEntry), size);
      EXPECT_EQ(back.sequence, "PEPTIDEK");
      EXPECT_EQ(back.mass, m.mass);
      EXPECT_EQ(back.orderingKey(), m.orderingKey());
      EXPECT_EQ(back.ntermPeaks, -3);
      EXPECT_EQ(back.ctermPeaks, 300);
      EXPECT_EQ(back.substitutions, m.substitutions);
      EXPECT_EQ(back.mods.positions, m.mods.positions);
      EXPECT_EQ(back.mods.extraDelta, m.mods.extraDelta);
      EXPECT_EQ(back.proteins.size(), 3u);
      EXPECT_EQ(back.chosenMask, m.chosenMask);
      EXPECT_EQ(back.tagRecord, m.tagRecord);
      EXPECT_EQ(back.codon, m.codon);
      EXPECT_EQ(flat(size, [&](auto b) { return flattenPeptideMatch(back, layout, b); }), first);
      // A truncated buffer is refused whole, on both sides.
      std::vector<unsigned char> shorter(size - 1);
      EXPECT_EQ(flattenPeptideMatch(m, layout, shorter), 0u);
      peptide_match untouched = sampleMatch("AAA", 1, 1, extra);
      EXPECT_EQ(unflattenPeptideMatch(untouched, layout, std::span(first).first(size - 1), kAnyEntry), 0u);
      EXPECT_EQ(untouched.sequence, "AAA");
    }
  }
  // A match without a tag record in a layout with one: zeros in its place,
  // read back as no record, and flattened again to the same bytes.
  const peptide_match_layout tagged{8, false, 604, false};
  const peptide_match untagged = sampleMatch("PEPK", 1, 1, false);
  const auto zeros = flat(peptideMatchFlatSize(tagged), [&](auto b) { return flattenPeptideMatch(untagged, tagged, b); });
  peptide_match read;
  read.tagRecord.assign(604, 0x5A);
  ASSERT_GT(unflattenPeptideMatch(read, tagged, zeros, kAnyEntry), 0u);
  EXPECT_TRUE(read.tagRecord.empty());
  EXPECT_EQ(flat(zeros.size(), [&](auto b) { return flattenPeptideMatch(read, tagged, b); }), zeros);
  // A codon string too long for its slot is refused, not cut.
  const peptide_match_layout small{4, false, 0, true};
  peptide_match longCodons = sampleMatch("PEPK", 1, 1, false);
  longCodons.codon = {0, 0, std::string(3 * 4 + 5, 'A'), "A"};
  std::vector<unsigned char> room(peptideMatchFlatSize(small));
  EXPECT_EQ(flattenPeptideMatch(longCodons, small, room), 0u);
  // A flat match that announces more proteins than any match holds is refused.
  const peptide_match_layout layout{8, false, 0};
  peptide_match many = sampleMatch("PEPK", 1, 1, false);
  many.proteins.resize(peptide_match::kMaxProteins + 1);
  std::vector<unsigned char> bytes(peptideMatchFlatSize(layout));
  ASSERT_GT(flattenPeptideMatch(many, layout, bytes), 0u);
  peptide_match back;
  EXPECT_EQ(unflattenPeptideMatch(back, layout, bytes, kAnyEntry), 0u);
}

TEST(PeptideMatchFlat, SequenceLongerThanTheSlotIsCut) {
  const peptide_match_layout layout{4, false, 0};
  const peptide_match m = sampleMatch("PEPTIDE", 1, 1, false);
  const auto bytes = flat(peptideMatchFlatSize(layout), [&](auto b) { return flattenPeptideMatch(m, layout, b); });
  peptide_match back;
  ASSERT_GT(unflattenPeptideMatch(back, layout, bytes, kAnyEntry), 0u);
  EXPECT_EQ(back.sequence, "PEPTI");
}

// The count of candidates of the entry compared with the query goes whole,
// past 32 bits.
TEST(ProteinRefFlat, RoundTripIsByteExact) {
  protein_ref ref{41, -2, 1, 1234.5678, 10, 21, protein_ref::kPending, "sp|P12345|TEST_YEAST", 'K', '-'};
  ref.count = 5'000'000'000;
  const std::size_t size = protein_ref::flatSize(32);
  EXPECT_EQ(size, 70u);
  const auto bytes = flat(size, [&](auto b) { return flattenProteinRef(ref, 32, b); });
  protein_ref back;
  ASSERT_EQ(unflattenProteinRef(back, 32, bytes, kAnyEntry), size);
  EXPECT_EQ(back, ref);
  EXPECT_EQ(flat(size, [&](auto b) { return flattenProteinRef(back, 32, b); }), bytes);
  EXPECT_EQ(unflattenProteinRef(back, 32, std::span(bytes).first(size - 1), kAnyEntry), 0u);
  std::vector<unsigned char> shorter(size - 1);
  EXPECT_EQ(flattenProteinRef(ref, 32, shorter), 0u);
}

// A match or protein read from a node must be of an entry of the part it
// searched (26 to 55): one of another entry, or of no entry at all, is
// refused and leaves the record as it was.
TEST(FlatRecords, AnEntryOutsideThePartIsRefused) {
  const entry_bounds part{26, 55};
  const peptide_match_layout layout{8, false, 0};
  for (const std::int32_t entry : {26, 55, 0, 25, 56, -5, 2000000000}) {
    SCOPED_TRACE(entry);
    const std::size_t expected = part.holds(entry) ? peptideMatchFlatSize(layout) : 0;
    peptide_match m = sampleMatch("PEPK", 1, 1, false);
    m.entryIndex = entry;
    const auto match = flat(peptideMatchFlatSize(layout), [&](auto b) { return flattenPeptideMatch(m, layout, b); });
    peptide_match back = sampleMatch("AAA", 1, 1, false);
    EXPECT_EQ(unflattenPeptideMatch(back, layout, match, part), expected);
    EXPECT_EQ(back.sequence, expected ? "PEPK" : "AAA");
    const protein_ref ref{entry, 0, 0, 0, 0, 5, 0, "YMR235C", '-', '-'};
    const auto protein = flat(protein_ref::flatSize(16), [&](auto b) { return flattenProteinRef(ref, 16, b); });
    protein_ref read;
    EXPECT_EQ(unflattenProteinRef(read, 16, protein, part), expected ? protein_ref::flatSize(16) : 0);
    EXPECT_EQ(read.accession, expected ? "YMR235C" : "");
  }
}

TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
protein_ref proteinOf(int entry) { return protein_ref{entry, 0, 0, 0, 0, 5, 0, "P" + std::to_string(entry), '-', '-'}; }
TOLVEX_GCC12_STRING_FALSE_POSITIVE_END

TEST(PeptideMatchLists, TopTenByHundredthsThenPeptide) {
  peptide_match_lists lists;
  lists.init(2, {});
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("CCCK", 45.671, 3, false), proteinOf(2), false));
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("AAAK", 45.678, 5, false), proteinOf(1), false));
  ASSERT_EQ(lists.matches(0).size(), 2u);
  EXPECT_EQ(lists.matches(0)[0].sequence, "AAAK");  // equal hundredths: the peptide first in order
  // The same peptide again, of a lower score, only adds its protein.
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("AAAK", 45.5, 1, false), proteinOf(3), false));
  EXPECT_EQ(lists.matches(0).size(), 2u);
  ASSERT_EQ(lists.matches(0)[0].proteins.size(), 2u);
  EXPECT_EQ(lists.matches(0)[0].proteins[1].count, protein_ref::kPending);
  for (int i = 0; i < 8; ++i)
    lists.keepPeptideMatch(0, sampleMatch("DDK" + std::string(i + 1, 'G'), 30 + i, 10, false), proteinOf(4), false);
  EXPECT_EQ(lists.matches(0).size(), 10u);
  EXPECT_EQ(lists.matches(0)[9].score, 30);
  EXPECT_FALSE(lists.keepPeptideMatch(0, sampleMatch("EEK", 29, 1, false), proteinOf(5), false));
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("FFK", 60, 1, false), proteinOf(6), false));  // an 11th better one
  EXPECT_EQ(lists.matches(0).size(), 10u);
  EXPECT_EQ(lists.matches(0)[0].sequence, "FFK");
  EXPECT_EQ(lists.matches(0)[9].score, 31);
  // A tie with the tenth: a peptide later in order is not kept, an earlier
  // one takes the tenth place, whatever their keys.
  EXPECT_FALSE(lists.keepPeptideMatch(0, sampleMatch("DDKGH", 31, 0, false), proteinOf(7), false));
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("DDKAA", 31, 99, false), proteinOf(8), false));
  EXPECT_EQ(lists.matches(0).size(), 10u);
  EXPECT_EQ(lists.matches(0)[9].sequence, "DDKAA");
  EXPECT_EQ(lists.reportLevel(0), 31);
  EXPECT_FALSE(lists.matched(1));
  EXPECT_FALSE(lists.keepPeptideMatch(7, sampleMatch("FFK", 60, 1, false), proteinOf(6), false));
}

// KAAAW, KAABW, ... KJJJW: a thousand unrelated peptides of one length,
// in order.
std::string unrelatedPeptide(int i) {
  char sequence[16];
  std::snprintf(sequence, sizeof sequence, "K%03dW", i);
  for (char& c : sequence) c = c >= '0' && c <= '9' ? static_cast<char>('A' + c - '0') : c;
  return sequence;
}

TEST(PeptideMatchLists, TiesDoNotGrowTheList) {
  // A thousand peptides of one score, offered in the reverse of their
  // order and each in two entries: the list holds the first ten (twenty for
  // an error-tolerant tag query), each with both its proteins.
  for (bool errorTolerantTag : {false, true}) {
    peptide_match_lists lists;
    lists.init(1, {});
    for (int entry : {0, 1})
      for (int i = 999; i >= 0; --i) {
        peptide_match m = sampleMatch(unrelatedPeptide(i), 0, i, false);
        m.entryIndex = entry;
        lists.keepPeptideMatch(0, m, proteinOf(entry), errorTolerantTag);
      }
    const auto kept = lists.matches(0);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(peptide_match_lists::keptFor(errorTolerantTag)));
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].sequence, unrelatedPeptide(static_cast<int>(i)));
    for (const peptide_match& m : kept) EXPECT_EQ(m.proteins.size(), 2u) << m.sequence;
  }
}

// A list read from another context holds at most what the query's list
// keeps: ten for an ordinary query, one more than twenty for an
// error-tolerant tag query.
TEST(PeptideMatchLists, ARestoredListHoldsNoMoreThanItsQueryKeeps) {
  for (bool errorTolerantTag : {false, true}) {
    SCOPED_TRACE(errorTolerantTag);
    const int most = peptide_match_lists::keptFor(errorTolerantTag);
    for (int count : {most, most + 1}) {
      peptide_match_lists lists;
      lists.init(1, {});
      std::vector<peptide_match> kept;
      for (int i = 0; i < count; ++i) kept.push_back(sampleMatch(unrelatedPeptide(i), 30, i, false));
      EXPECT_EQ(lists.restore(0, kept, true, errorTolerantTag), count == most) << count;
      EXPECT_EQ(lists.matches(0).size(), count == most ? static_cast<std::size_t>(most) : 0u);
    }
  }
}

TEST(PeptideMatchLists, AddProteinRefKeepsTheCountItIsGiven) {
  // A completed protein's count (the cluster master's merge and the flat
  // forms hand those on) stays; a pending one stays pending.
  peptide_match m = sampleMatch("PEPK", 30, 1, false);
  protein_ref complete = proteinOf(8);
  complete.count = 3;
  addProteinRef(m, complete);
  addProteinRef(m, proteinOf(9));
  ASSERT_EQ(m.proteins.size(), 2u);
  EXPECT_EQ(m.proteins[0].count, 3);
  EXPECT_EQ(m.proteins[1].count, 0);
  // A kept match's proteins wait for their protein to be complete.
  peptide_match_lists lists;
  lists.init(1, {});
  lists.keepPeptideMatch(0, sampleMatch("PEPK", 30, 1, false), complete, false);
  lists.keepPeptideMatch(0, sampleMatch("PEPK", 30, 1, false), complete, false);
  ASSERT_EQ(lists.matches(0)[0].proteins.size(), 2u);
  for (const protein_ref& ref : lists.matches(0)[0].proteins) EXPECT_EQ(ref.count, protein_ref::kPending);
}

// The sequences of a query's merged list that it reports.
std::vector<std::string> mergedSequences(std::span<const peptide_match_lists* const> contexts, bool errorTolerantTag) {
  auto merged = mergePeptideMatches(contexts, {}, {errorTolerantTag});
  keepReportedMatches(merged.at(0), errorTolerantTag);
  std::vector<std::string> sequences;
  for (const peptide_match& m : merged.at(0)) sequences.push_back(m.sequence);
  return sequences;
}

TEST(PeptideMatchLists, ErrorTolerantTagQueriesKeepThePeptideFirstInOrderOfRelatedOnes) {
  peptide_match_lists lists;
  lists.init(1, {});
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("PEPTIDEK", 40, 2, false), proteinOf(1), true));
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("EPTIDEK", 40, 4, false), proteinOf(2), true));
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("PTIDEK", 40, 6, false), proteinOf(3), true));
  EXPECT_TRUE(lists.keepPeptideMatch(0, sampleMatch("WWWK", 40, 1, false), proteinOf(4), true));
  // Those that gave way stay beside the reported ones, with their proteins;
  // the reported ones are written by key.
  EXPECT_EQ(lists.matches(0).size(), 4u);
  const peptide_match_lists* one[] = {&lists};
  EXPECT_EQ(mergedSequences(one, true), (std::vector<std::string>{"WWWK", "EPTIDEK"}));
}

TEST(PeptideMatchLists, MergeOfContextsJoinsProteins) {
  peptide_match_lists a, b;
  a.init(1, {});
  b.init(1, {});
  a.keepPeptideMatch(0, sampleMatch("PEPK", 30, 1, false), proteinOf(1), false);
  a.keepPeptideMatch(0, sampleMatch("LLLK", 20, 1, false), proteinOf(2), false);
  b.keepPeptideMatch(0, sampleMatch("PEPK", 30, 1, false), proteinOf(3), false);
  b.keepPeptideMatch(0, sampleMatch("MMMK", 25, 1, false), proteinOf(4), false);
  const peptide_match_lists* contexts[] = {&a, &b};
  const auto merged = mergePeptideMatches(contexts, {}, {false});
  ASSERT_EQ(merged.size(), 1u);
  ASSERT_EQ(merged[0].size(), 3u);
  EXPECT_EQ(merged[0][0].sequence, "PEPK");
  EXPECT_EQ(merged[0][0].proteins.size(), 2u);
  EXPECT_EQ(merged[0][1].sequence, "MMMK");
  EXPECT_EQ(merged[0][2].sequence, "LLLK");
}

TEST(PeptideMatchLists, MergeOrderDoesNotDependOnWhichContextFoundAMatch) {
  // Two threads that shared the entries: the tenth place goes by peptide,
  // and equal scores are written by entry, then start, whichever context
  // holds them.
  struct found {
    const char* sequence;
    double score;
    std::int32_t entry;
    std::int32_t start;
  };
  const found a[] = {{"EEPEIDKK", 40.004, 9, 3}, {"AAAK", 30, 1, 0}, {"CCCK", 20, 2, 0}, {"DDDK", 20, 4, 0},
                     {"EEEK", 20, 6, 0},         {"FFFK", 20, 8, 0}, {"GGGK", 20, 10, 0}};
  const found b[] = {{"EEILHAMK", 40.001, 5, 7}, {"HHHK", 20, 3, 0}, {"IIIK", 20, 5, 0}, {"KKKK", 20, 7, 0},
                     {"LLLK", 20, 9, 0},         {"MMMK", 20, 9, 2}, {"NNNK", 20, 11, 0}};
  peptide_match_lists first, second;
  for (auto [lists, found] : {std::pair{&first, std::span(a)}, std::pair{&second, std::span(b)}}) {
    lists->init(1, {});
    for (const auto& f : found) {
      peptide_match m = sampleMatch(f.sequence, f.score, f.start, false);
      m.entryIndex = f.entry;
      ASSERT_TRUE(lists->keepPeptideMatch(0, m, proteinOf(f.entry), false));
    }
  }
  const std::vector<std::string> expected = {"EEILHAMK", "EEPEIDKK", "AAAK", "CCCK", "HHHK",
                                             "DDDK",     "IIIK",     "EEEK", "FFFK", "GGGK"};
  const peptide_match_lists* inOrder[] = {&first, &second};
  const peptide_match_lists* reversed[] = {&second, &first};
  EXPECT_EQ(mergedSequences(inOrder, false), expected);
  EXPECT_EQ(mergedSequences(reversed, false), expected);
}

TEST(PeptideMatchLists, MergeDropsWhatOneListWouldHaveDroppedForErrorTolerantTags) {
  // Found in one context, the related peptide with the higher key gives
  // way (see above); found in two, the merge drops it the same way.
  peptide_match_lists a, b;
  a.init(1, {});
  b.init(1, {});
  a.keepPeptideMatch(0, sampleMatch("PEPTIDEK", 40, 9, false), proteinOf(1), true);
  b.keepPeptideMatch(0, sampleMatch("EPTIDEK", 40, 4, false), proteinOf(2), true);
  b.keepPeptideMatch(0, sampleMatch("WWWK", 40, 5, false), proteinOf(3), true);
  const std::vector<std::string> expected = {"EPTIDEK", "WWWK"};
  const peptide_match_lists* inOrder[] = {&a, &b};
  const peptide_match_lists* reversed[] = {&b, &a};
  EXPECT_EQ(mergedSequences(inOrder, true), expected);
  EXPECT_EQ(mergedSequences(reversed, true), expected);
}

// A match of the error-tolerant stage as one entry's candidate gives it:
// with an unsuspected modification (its error-tolerant row, marked on the
// first residue) or without one.
peptide_match entryMatch(const std::string& sequence, double score, std::int32_t entry, int row) {
  peptide_match m = sampleMatch(sequence, score, 0, false);
  m.entryIndex = entry;
  m.substitutions = {};
  std::fill(m.mods.positions.begin(), m.mods.positions.end(), 0);
  if (row != mod_position_strings::kUnsetEntry) m.mods.positions[1] = mod_position_strings::kUnsuspectedSite;
  m.mods.errorTolerantEntry = row;
  return m;
}

// The sequences, scores and error-tolerant rows of a query's list.
std::vector<std::string> listed(std::span<const peptide_match> matches) {
  std::vector<std::string> out;
  for (const peptide_match& m : matches)
    out.push_back(m.sequence + " " + std::to_string(scoreHundredths(m.score)) + " " +
                  std::to_string(m.mods.errorTolerantEntry));
  return out;
}

// The sequences and scores of a query's list, each with the entries of its
// proteins in order and the residues before and after the peptide there
// (the match's terms).
std::vector<std::string> listedWithProteins(std::span<const peptide_match> matches) {
  std::vector<std::string> out;
  for (const peptide_match& m : matches) {
    std::vector<const protein_ref*> proteins;
    for (const protein_ref& ref : m.proteins) proteins.push_back(&ref);
    std::sort(proteins.begin(), proteins.end(),
              [](const protein_ref* a, const protein_ref* b) { return a->entry < b->entry; });
    std::string line = m.sequence + " " + std::to_string(scoreHundredths(m.score));
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
    for (const protein_ref* ref : proteins)
      line += " " + std::to_string(ref->entry) + ":" + ref->before + "," + ref->after;
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
    out.push_back(line);
  }
  return out;
}

// A match of an entry, offered to the list of the thread the entry is dealt to.
struct entry_offer {
  peptide_match match;  // entryIndex tells the entry
  protein_ref found;
};

entry_offer offerOf(const std::string& sequence, double score, std::int32_t entry, std::int32_t start) {
  peptide_match m = sampleMatch(sequence, score, start, false);
  m.entryIndex = entry;
  protein_ref found = proteinOf(entry);
  found.start = start;
  found.before = static_cast<char>('A' + entry % 26);
  found.after = static_cast<char>('a' + (entry + start) % 26);
  return {m, found};
}

// The query's reported matches when the offers' entries, searched in order,
// are dealt round the lists of the given number of threads (entry e to list
// e modulo threads) and the lists are merged, in order or reversed.
// bounded (when given) receives whether the report was cut short by the
// list's bound.
std::vector<peptide_match> reportedWhenShared(std::span<const entry_offer> offers, int threads, bool reversed,
                                              const match_identity_rules& rules, bool errorTolerantTag,
                                              bool* bounded = nullptr) {
  std::vector<peptide_match_lists> lists(static_cast<std::size_t>(threads));
  for (auto& list : lists) list.init(1, rules);
  for (const entry_offer& o : offers)
    lists[static_cast<std::size_t>(o.match.entryIndex % threads)].keepPeptideMatch(0, o.match, o.found,
                                                                                   errorTolerantTag);
  std::vector<const peptide_match_lists*> contexts;
  for (const auto& list : lists) contexts.push_back(&list);
  if (reversed) std::reverse(contexts.begin(), contexts.end());
  auto merged = mergePeptideMatches(contexts, rules, {errorTolerantTag});
  const bool cut = keepReportedMatches(merged.at(0), errorTolerantTag);
  if (bounded != nullptr) *bounded = cut;
  return merged.at(0);
}

TEST(PeptideMatchLists, ErrorTolerantStageListsDoNotDependOnHowTheEntriesWereShared) {
  // Entries searched in order, each offering its matches (a peptide
  // without an unsuspected modification before a form with one); the
  // entries dealt to one list, or round the lists of 2, 3 and 4 threads and
  // merged. A list keeps a form with an unsuspected modification by its
  // score alone, however full it was and whether or not it held the same
  // peptide without one: which forms are offered is the matcher's choice.
  std::vector<entry_offer> offers;
  const auto add = [&](std::int32_t entry, const std::string& sequence, double score, int row) {
    offers.push_back({entryMatch(sequence, score, entry, row), proteinOf(entry)});
  };
  for (int e = 0; e < 10; ++e)
    add(e, "GGK" + std::string(static_cast<std::size_t>(e) + 1, 'A'), 50.0 + e, mod_position_strings::kUnsetEntry);
  add(10, "NLSPEEK", 5.2, mod_position_strings::kUnsetEntry);
  add(10, "NLSPEEK", 60.3, 7);
  add(11, "AVLDEIGK", 51.5, mod_position_strings::kUnsetEntry);
  add(11, "AVLDEIGK", 30.1, 4);
  add(12, "TYGDIPK", 1.4, mod_position_strings::kUnsetEntry);
  add(12, "TYGDIPK", 52.7, -1);
  const match_identity_rules rules{true, true};
  const std::vector<std::string> one = listed(reportedWhenShared(offers, 1, false, rules, false));
  ASSERT_EQ(one.size(), 10u);
  EXPECT_EQ(one[0], "NLSPEEK 6030 7");
  EXPECT_EQ(one[8], "TYGDIPK 5270 -1");
  for (int threads : {2, 3, 4}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(listed(reportedWhenShared(offers, threads, false, rules, false)), one);
  }
}

TEST(PeptideMatchLists, AListedMatchNamesEveryEntryItWasFoundInHoweverTheEntriesWereShared) {
  // A dozen matches: nine in entry 0 at 60 to 68, then ELEKAK at 50 in
  // entry 1 and EINITK at 50 in entries 2 and 5. One list holds ELEKAK
  // tenth until EINITK, which ties with it and comes first in order, takes
  // the place; EINITK names both its entries. Dealt to two lists, the one
  // of entries 1 and 5 holds ELEKAK and EINITK: it keeps EINITK, whose
  // entry 5 the merge must name.
  std::vector<entry_offer> offers;
  for (int i = 0; i < 9; ++i)
    offers.push_back(offerOf("GGGK" + std::string(static_cast<std::size_t>(i) + 1, 'A'), 60 + i, 0, 10 * i));
  offers.push_back(offerOf("ELEKAK", 50, 1, 60));
  offers.push_back(offerOf("EINITK", 50, 2, 541));
  offers.push_back(offerOf("EINITK", 50, 5, 130));

  peptide_match_lists one;
  one.init(1, {});
  for (const entry_offer& o : offers) EXPECT_TRUE(one.keepPeptideMatch(0, o.match, o.found, false));
  EXPECT_EQ(one.matches(0).size(), 10u);
  EXPECT_EQ(one.reportLevel(0), 50);
  const std::vector<std::string> expected = listedWithProteins(reportedWhenShared(offers, 1, false, {}, false));
  ASSERT_EQ(expected.size(), 10u);
  EXPECT_EQ(expected[9], "EINITK 5000 2:C,x 5:F,f");
  for (int threads : {2, 3, 4})
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (reversed ? " reversed" : ""));
      EXPECT_EQ(listedWithProteins(reportedWhenShared(offers, threads, reversed, {}, false)), expected);
    }

  // A better match moves the tenth place up: the list lets go of the
  // tenth.
  EXPECT_TRUE(one.keepPeptideMatch(0, offerOf("WWWK", 70, 5, 0).match, proteinOf(5), false));
  EXPECT_EQ(one.matches(0).size(), 10u);
  EXPECT_EQ(one.reportLevel(0), 60);
  EXPECT_FALSE(one.keepPeptideMatch(0, offerOf("EIIQSK", 59.99, 6, 0).match, proteinOf(6), false));
}

TEST(PeptideMatchLists, ErrorTolerantTagMatchesThatGaveWayKeepTheirProteinsForTheMerge) {
  // All of equal score but six in entry 0. One list reports AIEITTK
  // (entry 3), before which IEITTK (entries 1 and 2) gives way; so
  // TTKIEITTK (entries 2 and 4), which holds IEITTK but not AIEITTK, is
  // reported tenth. Of two peptides of one start (entry 5) the one first
  // in order stands. The list of entries 0, 2, 4 and 6 reports IEITTK and
  // lets TTKIEITTK give way: kept beside, it brings both its entries to the
  // merge.
  std::vector<entry_offer> offers;
  for (int i = 0; i < 6; ++i) offers.push_back(offerOf(std::string("WW") + "ACDFGH"[i] + "K", 40, 0, 10 * i));
  offers.push_back(offerOf("IEITTK", 36.5, 1, 133));
  offers.push_back(offerOf("TTKIEITTK", 36.5, 2, 147));
  offers.push_back(offerOf("IEITTK", 36.5, 2, 150));
  offers.push_back(offerOf("AIEITTK", 36.5, 3, 2718));
  offers.push_back(offerOf("TTKIEITTK", 36.5, 4, 90));
  offers.push_back(offerOf("GNSEIANKR", 36.5, 5, 717));
  offers.push_back(offerOf("GNSEIANK", 36.5, 5, 717));
  offers.push_back(offerOf("NSISEIEK", 36.5, 6, 758));
  const std::vector<std::string> expected = listedWithProteins(reportedWhenShared(offers, 1, false, {}, true));
  ASSERT_EQ(expected.size(), 10u);
  EXPECT_EQ(expected[6], "TTKIEITTK 3650 2:C,t 4:E,q");
  EXPECT_EQ(expected[8], "GNSEIANK 3650 5:F,u");
  EXPECT_EQ(expected[9], "NSISEIEK 3650 6:G,k");
  for (int threads : {2, 3, 4})
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (reversed ? " reversed" : ""));
      EXPECT_EQ(listedWithProteins(reportedWhenShared(offers, threads, reversed, {}, true)), expected);
    }
}

TEST(PeptideMatchLists, ErrorTolerantTagListsDoNotDependOnWhereARelatedPeptideWasMet) {
  // All of one score: BCD in entry 0; MMMMA to MMMMH, BCDE, XBCD and YYYYY
  // in entry 1. BCDE and XBCD hold BCD and give way to it, so the query
  // reports BCD, the eight MMMM peptides and YYYYY. A list that meets
  // entry 1 first (entries reversed, or dealt to two threads) reports BCDE
  // and XBCD until BCD, met later, makes both give way at once: YYYYY must
  // still be there.
  for (bool reversedEntries : {false, true}) {
    const std::int32_t bcdEntry = reversedEntries ? 1 : 0, otherEntry = 1 - bcdEntry;
    std::vector<entry_offer> offers;
    const auto add = [&](const std::string& sequence, std::int32_t entry) {
      offers.push_back(offerOf(sequence, 40, entry, static_cast<std::int32_t>(offers.size())));
    };
    if (!reversedEntries) add("BCD", bcdEntry);
    for (char last = 'A'; last <= 'H'; ++last) add(std::string("MMMM") + last, otherEntry);
    for (const char* sequence : {"BCDE", "XBCD", "YYYYY"}) add(sequence, otherEntry);
    if (reversedEntries) add("BCD", bcdEntry);
    for (int threads : {1, 2})
      for (bool reversedLists : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + (reversedEntries ? " entries reversed" : "") +
                     (reversedLists ? " lists reversed" : ""));
        std::vector<std::string> reported;
        for (const peptide_match& m : reportedWhenShared(offers, threads, reversedLists, {}, true))
          reported.push_back(m.sequence);
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(reported, (std::vector<std::string>{"BCD", "MMMMA", "MMMMB", "MMMMC", "MMMMD", "MMMME", "MMMMF",
                                                      "MMMMG", "MMMMH", "YYYYY"}));
      }
  }
}

TEST(PeptideMatchLists, ErrorTolerantTagTiesThatGiveWayAreNeverSilentlyShort) {
  // AAAK, peptides that hold it (AAAK and a suffix, which come after it in
  // order and give way to it) and the unrelated ZZZZK after them, all of
  // one score, in entries 0 onwards. The report is chosen from the first
  // twenty peptides, and the list keeps one more whatever it met, so an
  // offer costs the same however many tie. With eighteen related peptides
  // ZZZZK is among the twenty: AAAK and ZZZZK are reported. With nineteen
  // or two thousand it is not: AAAK alone, and the report says that the
  // list's bound cut it short. The same however the entries were shared.
  struct tied_case {
    int related;
    std::vector<std::string> reported;
    bool bounded;
  };
  const std::vector<tied_case> cases = {{18, {"AAAK 4000 0:A,a", "ZZZZK 4000 19:T,t"}, false},
                                        {19, {"AAAK 4000 0:A,a"}, true},
                                        {2000, {"AAAK 4000 0:A,a"}, true}};
  for (const tied_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.related) + " related");
    std::vector<entry_offer> offers;
    offers.push_back(offerOf("AAAK", 40, 0, 0));
    for (int i = 0; i < c.related; ++i) {
      const std::string suffix = unrelatedPeptide(i % 1000).substr(1, 3) + (i < 1000 ? "" : "C");
      offers.push_back(offerOf("AAAK" + suffix, 40, 1 + i, 5));
    }
    offers.push_back(offerOf("ZZZZK", 40, 1 + c.related, 0));

    peptide_match_lists one;
    one.init(1, {});
    std::size_t longest = 0;
    for (const entry_offer& o : offers) {
      one.keepPeptideMatch(0, o.match, o.found, true);
      longest = std::max(longest, one.matches(0).size());
    }
    EXPECT_EQ(longest, std::min<std::size_t>(offers.size(), peptide_match_lists::kErrorTolerantTagKept));
    for (int threads : {1, 2, 3, 8})
      for (bool reversed : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + (reversed ? " reversed" : ""));
        bool bounded = !c.bounded;
        EXPECT_EQ(listedWithProteins(reportedWhenShared(offers, threads, reversed, {}, true, &bounded)), c.reported);
        EXPECT_EQ(bounded, c.bounded);
      }
  }
}

TEST(PeptideMatchLists, APeptideFoundAgainTakesItsBestMatchAsTheMergeDoes) {
  // Without modification strings in the identity, AAAK with an N-terminal
  // modification at 40 in entry 0 and without at 30 in entry 1 is one
  // peptide: listed at 40, as found in entry 0, with both proteins, whether
  // one list met entry 1 first or two lists were merged; it moves ahead of
  // CCCK at 35. A tie in hundredths goes to the lower key, so a later
  // offer of a lower score or of an equal one from a later entry changes
  // nothing.
  const auto offer = [](double score, std::int32_t entry, std::int32_t start, unsigned char nterm) {
    entry_offer o = offerOf("AAAK", score, entry, start);
    o.match.mods.positions[0] = nterm;
    return o;
  };
  const std::vector<entry_offer> offers = {offerOf("CCCK", 35, 1, 40), offer(30, 1, 7, 0), offer(40, 0, 3, 2),
                                           offer(40.004, 2, 1, 1), offer(12, 3, 1, 0)};
  for (bool errorTolerantTag : {false, true})
    for (int threads : {1, 2})
      for (bool reversed : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + (errorTolerantTag ? " error-tolerant tag" : "") +
                     (reversed ? " reversed" : ""));
        const std::vector<peptide_match> reported = reportedWhenShared(offers, threads, reversed, {}, errorTolerantTag);
        EXPECT_EQ(listedWithProteins(reported), (std::vector<std::string>{"AAAK 4000 0:A,d 1:B,i 2:C,d 3:D,e",
                                                                          "CCCK 3500 1:B,p"}));
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported[0].entryIndex, 0);
        EXPECT_EQ(reported[0].peptideStart, 3);
        EXPECT_EQ(reported[0].mods.positions[0], 2);
      }
}

}  // namespace
}  // namespace vendrax
