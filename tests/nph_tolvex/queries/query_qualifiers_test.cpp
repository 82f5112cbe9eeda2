// The qualifiers of a query line: each one read into the query or refused
// with its message, the sequence patterns tested on real yeast peptides, and
// sequence tags found in peptides.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/cleavage_rules.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/chemistry/vx_enzyme.h"
#include "tests/config/io_test_support.h"
#include "tests/nph_tolvex/model_test_support.h"
#include "tests/nph_tolvex/stage_groups_support.h"
#include "tests/support/string_false_positives.h"

namespace vendrax {
namespace {

// The job a query's messages are reported under.
constexpr int kJob = 3581;

// One value for each qualifier form that the table test reads. apply() turns it into the matching
// reader of query, so a new form needs a value here, a case there and rows in the table.
enum class kind { seq, comp, ions, intensity, tag, etag, itMods, instrument };

// Keeps the search parameters and engine options that the readers take. Googletest builds a new
// fixture for each test, so what a reader leaves in params_, such as the count of small ions
// dropped or the list of instrument names, does not reach the next test. Within one test it does
// add up.
class QueryQualifiersTest : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    // The numbers in the ion tests rest on this 0.5 Da. It sets the lowest mass kept (0.1 + 0.5 =
    // 0.6) and the half width around each precursor peak, so a change here moves which ions those
    // tests expect to survive.
    params_.fragmentTolerance = 0.5;
    params_.fragmentToleranceUnit = kToleranceDa;
  }

  // A search enzyme that is fully or semi specific.
  void useEnzyme(bool semiSpecific) {
    // Each call installs a new rules object, so a test can go from a semi-specific enzyme back to
    // a specific one. Left as constructed, the rules are specific enough for an ETAG; filling them
    // from an enzyme marked semi-specific makes an ETAG be refused.
    params_.enzyme = std::make_unique<cleavage_rules>();
    if (semiSpecific) {
      vx_enzyme trypsin;
      trypsin.setTitle("semiTrypsin");
      trypsin.setSemiSpecific(true);
      params_.enzyme->fillFromEnzyme(trypsin);
    }
  }

  // Hands the text to the reader that belongs to k and returns that reader's answer: true when the
  // qualifier was taken, false when it was refused. The line number is the same for every row
  // because the table compares message numbers and not their text.
  bool apply(query& q, kind k, const char* text) {
    constexpr int line = 12;
    switch (k) {
      case kind::seq: return q.addSeqQualifier(text, line);
      case kind::comp: return q.addCompQualifier(text, line, true);
      // The 500 is the precursor m/z. The ions in the table's accepted row, 100.1 and 200.2, lie
      // far from it, so cutting out the precursor peaks does not interfere with the row.
      case kind::ions: return q.parseIons(text, 500, line, params_, options_);
      case kind::intensity: return q.setIntensity(text, line);
      case kind::tag: return q.addTagQualifier(text, line, false, params_);
      case kind::etag: return q.addTagQualifier(text, line, true, params_);
      case kind::itMods: return q.setItMods(text, line);
      case kind::instrument: return q.setInstrument(text, line);
    }
    // Reached only with a value outside the enumeration. The switch has no default label, so a
    // compiler that warns about unhandled enumerators can still point out a kind without a case.
    return false;
  }

  search_params params_;
  engine_options options_;
};

TEST_F(QueryQualifiersTest, EachQualifierReadOrRefusedWithItsMessage) {
  // The accepted ETAG row needs a specific enzyme to be present. Without this call that row would
  // be refused with ERR_ETAG_LOOSE_ENZYME.
  useEnzyme(false);
  struct row {
    kind k;
    const char* text;
    int message;  // 0: read without a message
  } rows[] = {
      {kind::seq, "SEQ(N-ABC)", 0},
      {kind::seq, "SEQ(Y-ABX)", 0},
      {kind::seq, "SEQ(*-PEP)", 0},
      {kind::seq, "SEQ(B-[BZ]K)", 0},
      {kind::seq, "SEQ(ABC", ERR_MISSING_BRACE_IN_SEQ},
      {kind::seq, "SEQ ABC)", ERR_NO_SEQUENCE_INFO},
      {kind::seq, "SEQ(Q-ABC)", ERR_CHAR_BEFORE_MINUS_IN_SEQ},
      {kind::seq, "SEQ(AB1C)", ERR_INVALID_SEQ_CMND_CHAR},
      {kind::seq, "SEQ(N-Ab)", ERR_INVALID_SEQ_CMND_CHAR},
      {kind::seq, "SEQ(Y-A1b)", 0},  // read backwards, unknown characters are passed over
      {kind::seq, "SEQ([AB)", ERR_PATT_ERROR},
      {kind::comp, "COMP(2[C]*[M])", 0},
      {kind::comp, "COMP(1[B])", 0},
      {kind::comp, "COMP(1[C]1[C])", ERR_RESIDUE_ALREADY_USED},
      {kind::comp, "COMP(1[D]1[B])", ERR_RESIDUE_ALREADY_USED},
      {kind::comp, "COMP(2[C] 1[M])", ERR_INVALID_COMP_STATEMENT},
      {kind::comp, "COMP(x[C])", ERR_INVALID_COMP_STATEMENT},
      {kind::comp, "COMP(99999999999[C])", ERR_INVALID_COMP_STATEMENT},
      {kind::comp, "COMP(2C)", ERR_MISSING_LB_IN_COMP},
      {kind::comp, "COMP(2[C", ERR_MISSING_RB_IN_COMP},
      {kind::comp, "COMP(2[])", ERR_RESIDUE_IN_COMP},
      {kind::comp, "COMP(2[C1])", ERR_RESIDUE_IN_COMP},
      {kind::comp, "COMP(1[J])", ERR_RESIDUE_NOT_ALLOWED_IN_COMP},
      {kind::comp, "COMP(1[X])", ERR_RESIDUE_NOT_ALLOWED_IN_COMP},
      {kind::comp, "COMP(1[C]", ERR_MISSING_BRACE_IN_COMP},
      {kind::comp, "COMP(1[C])x", ERR_MISSING_SPACE_AFTER_BRACE},
      {kind::comp, "COMP(1[C]) ", 0},
      {kind::ions, "IONS(Y-100.1:50,200.2)", 0},
      {kind::ions, "IONS(X-100.1)", ERR_INVALID_IONS_FLAG},
      {kind::ions, "IONS(100.1,200", ERR_MISSING_BRACE_IN_IONS},
      {kind::ions, "IONS(100.1,abc)", ERR_NOT_AN_ION_MASS},
      {kind::ions, "IONS()", ERR_NOT_AN_ION_MASS},
      {kind::ions, "IONS(100.1,inf)", ERR_NOT_AN_ION_MASS},
      {kind::ions, "IONS(1e300)", ERR_NOT_AN_ION_MASS},
      {kind::ions, "IONS(100.1:-5)", ERR_NOT_AN_ION_INTENSITY},
      {kind::ions, "IONS(100.1:many)", ERR_NOT_AN_ION_INTENSITY},
      {kind::intensity, "INTENSITY(123.5)", 0},
      {kind::intensity, "INTENSITY(123.5", ERR_MISSING_BRACKET_IN_INTENSITY},
      {kind::tag, "TAG(1000.5,PEP,800)", 0},
      {kind::tag, "TAG(1000, P[EQ|K]P ,800)", 0},
      {kind::tag, "TAG(1000,P E,800)", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(1000,PEP)", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(1000, ,800)", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(1000,P[EQ,800)", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(1000,P[],800)", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(1000,P[E|],800)", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(1000,PEP,800", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(lots,PEP,800)", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(1000,PEP,nan)", ERR_WRONG_FORMAT_IN_TAG},
      {kind::tag, "TAG(1000,PXP,800)", ERR_TAG_RESIDUE_NOT_ALLOWED},
      {kind::tag, "TAG(1000,P[EB],800)", ERR_TAG_RESIDUE_NOT_ALLOWED},
      {kind::tag, "TAG(1000,P.*,800)", ERR_TAG_RESIDUE_NOT_ALLOWED},
      {kind::etag, "ETAG(1000,PEP,800)", 0},
      {kind::itMods, "IT_MODS(Oxidation%20%28M%29,Phospho)", 0},
      {kind::itMods, "IT_MODS()", ERR_INVALID_FORMAT_IN_ITMODS},
      {kind::itMods, "IT_MODS(,)", ERR_INVALID_FORMAT_IN_ITMODS},
      {kind::itMods, "IT_MODS(Phospho", ERR_INVALID_FORMAT_IN_ITMODS},
      {kind::instrument, "INSTRUMENT(ESI%2DTRAP)", 0},
      {kind::instrument, "INSTRUMENT(ESI-TRAP", ERR_INVALID_FORMAT_IN_QINSTRUMENT},
  };
  // Each row gets an emptied report list and a new query. A shared query would carry state from
  // row to row: once COMP(2[C]*[M]) had used C, a later COMP(1[C]) would be refused for the
  // repeated residue and not judged on its own format.
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    reports_.clear();
    query q;
    q.job = kJob;
    // The return value and the message must agree: a row with message 0 returns true and reports
    // nothing, and a row with a number returns false and reports it.
    EXPECT_EQ(apply(q, r.k, r.text), r.message == 0);
    if (r.message == 0) {
      EXPECT_TRUE(reports_.empty());
    } else {
      ASSERT_FALSE(reports_.empty());
      // Only the last report has to carry the row's number, so a reader may report something more
      // general or more detailed before it.
      EXPECT_EQ(reports_.back().number, r.message);
    }
    // The job number reaches a report by way of q.job, which has to be set before the qualifier is
    // read.
    for (const auto& report : reports_) EXPECT_EQ(report.job, kJob);
  }
}

TEST_F(QueryQualifiersTest, MessagesNameTheLineAndTheQualifier) {
  query q;
  // After 2[C] the reader expects the next count, a * or the closing parenthesis. The blank at
  // that place is what the message quotes, together with the line number passed in and the whole
  // qualifier.
  EXPECT_FALSE(q.addCompQualifier("COMP(2[C] 1[M])", 31, true));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].text, "Found ' ' when expecting a number or * in comp() at line 31 of query: COMP(2[C] 1[M])");
  reports_.clear();
  EXPECT_FALSE(q.addTagQualifier("TAG(10,PJP,20)", 4, false, params_));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].text, "Ambiguous resisudes (J) are not allowed in tag/etag() commands: line 4");
}

// Follows six qualifiers into the groups they are compiled to: anchored at the N-terminus,
// anchored at the C-terminus, unanchored copies of the anchored ones, patterns that must be found
// in one fixed direction, and pairs of which either direction will do.
TEST_F(QueryQualifiersTest, SequencePatternsCompileToTheirGroups) {
  query q;
  ASSERT_TRUE(q.addSeqQualifier("SEQ(N-ABC)", 1));
  ASSERT_TRUE(q.addSeqQualifier("SEQ(C-K)", 1));
  ASSERT_TRUE(q.addSeqQualifier("SEQ(Y-ABX)", 1));
  ASSERT_TRUE(q.addSeqQualifier("SEQ(*-PEP)", 1));
  ASSERT_TRUE(q.addSeqQualifier("SEQ(B-[BZ]K)", 1));
  ASSERT_TRUE(q.addSeqQualifier("SEQ(C-[KR])", 1));
  const sequence_patterns& s = *q.patterns;
  EXPECT_EQ(s.nterm.text(), "^A[ND]C");  // B stands for N or D
  EXPECT_EQ(s.cterm.text(), "[KR]$");    // the later C-terminal pattern replaces the earlier
  ASSERT_EQ(s.unanchoredCount, 2);       // "A[ND]C" and "[KR]"; "K" is one character
  EXPECT_EQ(s.unanchored[0].text(), "A[ND]C");
  EXPECT_EQ(s.unanchored[1].text(), "[KR]");
  // Y- is written from the other end, so ABX is turned round to X, B, A and becomes .[ND]A, with X
  // as any residue. B- keeps its direction, and [BZ] widens to N or D and E or Q within one class.
  ASSERT_EQ(s.allCount, 2);
  EXPECT_EQ(s.all[0].text(), ".[ND]A");
  EXPECT_EQ(s.all[1].text(), "[NDEQ]K");
  // A *- qualifier is kept as a forward and a reversed pattern at the same index. PEP reads the
  // same both ways, which is why the two texts are equal here.
  ASSERT_EQ(s.pairCount, 1);
  EXPECT_EQ(s.forward[0].text(), "PEP");
  EXPECT_EQ(s.reversed[0].text(), "PEP");
  EXPECT_EQ(q.flags, kQuerySequenceQualifiers | kQueryPatternFlags);
  EXPECT_EQ(q.seqTexts[0], "N-ABC");
  // All six qualifiers count, including C-K, whose anchored pattern was replaced by that of
  // C-[KR]. The texts are kept as the user wrote them, without the qualifier name and its
  // parentheses.
  EXPECT_EQ(q.countSeqQualifiers(), 6);
}

TEST_F(QueryQualifiersTest, TwentyOfEachKindAndNoMore) {
  query q;
  // The same text may be given repeatedly, since sequence qualifiers are not compared with each
  // other. Twenty fit, and the next one is refused with the number asked for, 21, in its message.
  for (int i = 0; i < query::kMaxSeqQualifiers; ++i) ASSERT_TRUE(q.addSeqQualifier("SEQ(LL)", 1));
  EXPECT_FALSE(q.addSeqQualifier("SEQ(LL)", 1));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_SEQ});
  EXPECT_EQ(reports_[0].text, "Too many sequence queries - requested 21, max allowed: 20");
  EXPECT_EQ(q.patterns->allCount, 20);
  reports_.clear();
  // Twenty different residues are needed because a residue may be used only once in a query's
  // compositions; repeating one would stop the loop at its second use.
  for (char residue : std::string("ACDEFGHIKLMNPQRSTVWY")) {
    std::string comp = std::string("COMP(1[") + residue + "])";
    ASSERT_TRUE(q.addCompQualifier(comp.c_str(), 1, true));
  }
  EXPECT_EQ(q.countCompQualifiers(), 20);
  // C is used already and the list is full as well. That only ERR_TOO_MANY_SEQ is reported shows
  // that the limit is tested before the residues.
  EXPECT_FALSE(q.addCompQualifier("COMP(1[C])", 1, true));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_SEQ});
  EXPECT_EQ(q.countCompQualifiers(), 20);

  query tagged;
  reports_.clear();
  for (int i = 0; i < query::kMaxTags; ++i) ASSERT_TRUE(tagged.addTagQualifier("TAG(100,LVE,500)", 1, false, params_));
  EXPECT_FALSE(tagged.addTagQualifier("TAG(100,LVE,500)", 1, false, params_));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_MAX_TAGS});
  EXPECT_EQ(reports_[0].text, "Too many TAG()/ETAG() commands per a query. Maximal number is 100.");
  EXPECT_EQ(tagged.countTags(), 100);
}

// A pattern of exactly kPatternRoom letters is already one too long for both qualifiers. It is
// refused and not cut short, because a shortened pattern would match peptides the user did not ask
// for.
TEST_F(QueryQualifiersTest, LongPatternsAreRefusedWhole) {
  query q;
  std::string seq = "SEQ(" + std::string(query::kPatternRoom, 'L') + ")";
  EXPECT_FALSE(q.addSeqQualifier(seq.c_str(), 1));
  std::string tag = "TAG(100," + std::string(query::kPatternRoom, 'L') + ",500)";
  EXPECT_FALSE(q.addTagQualifier(tag.c_str(), 1, false, params_));
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_LINE_TOO_LONG, ERR_LINE_TOO_LONG}));
  EXPECT_EQ(q.countTags(), 0);
}

TEST_F(QueryQualifiersTest, CompositionRows) {
  query q;
  ASSERT_TRUE(q.addCompQualifier("COMP(2[C]*[M])", 1, true));
  ASSERT_TRUE(q.addCompQualifier("COMP(1[bk])", 1, false));
  // Each count with its bracket gives one row, so the first qualifier adds two rows and the second
  // adds one. The texts and the user-given marks are kept per qualifier and therefore have two
  // entries, not three.
  ASSERT_EQ(q.composition.size(), 3u);
  EXPECT_EQ(q.composition[0].residues, "C");
  EXPECT_EQ(q.composition[0].count, 2);
  EXPECT_EQ(q.composition[1].residues, "M");
  EXPECT_EQ(q.composition[1].count, composition_term::kAnyCount);
  // Lower case is accepted, and B is stored as the two residues it stands for, D and N, followed
  // by K. All three share the single count of the bracket.
  EXPECT_EQ(q.composition[2].residues, "DNK");
  EXPECT_EQ(q.compTexts, (std::vector<std::string>{"2[C]*[M]", "1[bk]"}));
  EXPECT_EQ(q.compUserGiven, (std::vector<bool>{true, false}));
  EXPECT_TRUE(q.flags & kQueryComposition);
  // A residue of an earlier qualifier is used already.
  EXPECT_FALSE(q.addCompQualifier("COMP(1[M])", 1, true));
  EXPECT_EQ(numbers(), std::vector<int>{ERR_RESIDUE_ALREADY_USED});
}

// Checks what is stored for each ion, then which ions are dropped for lying at the precursor.
// Value and charge must be set before parseIons, because the positions of the precursor peaks are
// worked out from them.
TEST_F(QueryQualifiersTest, FragmentIonsAndTheirSeries) {
  query q;
  q.value = 998;
  q.chargeMask = 0x400;  // 2+
  ASSERT_TRUE(q.parseIons("IONS(Y-100.1:50,200.2)", 500, 3, params_, options_));
  ASSERT_EQ(q.countIons(), 2);
  EXPECT_EQ(q.ions[0].mass, 100.1);
  EXPECT_EQ(q.ions[0].intensity, 50);
  EXPECT_EQ(q.ions[0].series, kQueryYSeries);
  // An ion without a ":intensity" part is stored with -1, which keeps it apart from an ion given
  // with intensity 0.
  EXPECT_EQ(q.ions[1].intensity, -1);
  EXPECT_EQ(q.flags, kQueryIons | kQueryYSeries);
  // Reading ions also changes the search parameters: it notes that the search has fragment data.
  EXPECT_TRUE(params_.ionDataPresent);

  // Precursor m/z 500 at 2+ (value about 998: three peaks, 500, 500.5 and
  // 501) with a fragment tolerance of 0.5 Da: 500.25 and 501.2 lie inside
  // them, 501.6 does not.
  query precursor;
  precursor.value = 998;
  precursor.chargeMask = 0x400;
  ASSERT_TRUE(precursor.parseIons("IONS(500.25,501.2,501.6)", 500, 3, params_, options_));
  ASSERT_EQ(precursor.countIons(), 1);
  EXPECT_EQ(precursor.ions[0].mass, 501.6);
  // With no series letter in front of the masses the query gets the flags of all series, where Y-
  // gave it only its own.
  EXPECT_EQ(precursor.flags, kQueryIons | kQuerySeriesFlags);

  // The cut-out window of the setting replaces the isotope peaks: 500 + 2 / 2
  // to 500 + 6 / 2.
  options_.PrecursorCutOutLower = 2;
  // The window runs from 501 to 503. It takes out 501.5 and 502.9 and leaves 503.1. The ion at
  // 500.25, dropped above for being near the first isotope peak, now stays because the isotope
  // peaks are no longer used.
  options_.PrecursorCutOutUpper = 6;
  query cut;
  cut.value = 998;
  cut.chargeMask = 0x400;
  ASSERT_TRUE(cut.parseIons("IONS(500.25,501.5,502.9,503.1)", 500, 3, params_, options_));
  ASSERT_EQ(cut.countIons(), 2);
  EXPECT_EQ(cut.ions[0].mass, 500.25);
  EXPECT_EQ(cut.ions[1].mass, 503.1);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(QueryQualifiersTest, IonsTooSmallOrTooManyAreDropped) {
  query q;
  q.value = 1500;
  ASSERT_TRUE(q.parseIons("IONS(-5,0.2,0.7)", 800, 1, params_, options_));
  ASSERT_TRUE(q.parseIons("IONS(0.1)", 800, 1, params_, options_));
  // Not above 0.1 + 0.5 Da: dropped; the first of the run says so once.
  EXPECT_EQ(q.countIons(), 1);
  // Counted over both calls: -5 and 0.2 from the first, 0.1 from the second. The limit is 0.6, so
  // 0.7 stays. The count lives in params_, which is how the second call knows that the message has
  // been given already.
  EXPECT_EQ(params_.smallIonsDropped, 3);
  EXPECT_EQ(numbers(), std::vector<int>{ERR_SOME_NEGATIVE_IONS});

  // The 10000th ion is kept and the 10001st dropped; the limit is reported
  // once per IONS qualifier.
  std::string many = "IONS(";
  // The list holds two ions more than the limit, so a message for every surplus ion would show up
  // as two reports. The masses run from 100.000 in steps of 0.001 to 110.001, clear of both the
  // lower limit and the precursor at 800, so nothing but the limit can drop one.
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < query::kMaxIons + 2; ++i) many += (i ? "," : "") + std::to_string(100 + i * 0.001);
  TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
  many += ")";
  // A query made for validation only counts its ions without storing them, so countIons() gives
  // 10000 while the vector stays empty. The limit and its message must be the same in both modes.
  for (int validation : {0, 1}) {
    SCOPED_TRACE(validation);
    reports_.clear();
    query full(validation);
    full.value = 1500;
    ASSERT_TRUE(full.parseIons(many.c_str(), 800, 9, params_, options_));
    EXPECT_EQ(full.countIons(), query::kMaxIons);
    EXPECT_EQ(full.ions.size(), validation ? 0u : static_cast<std::size_t>(query::kMaxIons));
    ASSERT_EQ(numbers(), std::vector<int>{ERR_TOO_MANY_IONS});
    EXPECT_EQ(reports_[0].text, "Max number of ions is 10000. Ignoring ms-ms set starting at line 9");
  }

  // A list left without ions has no ion flags.
  query none;
  // 0.3 is below 0.6, so the only ion goes. Neither the ion flag nor that of the B series may
  // remain, or the query would pass for one with fragment data.
  none.value = 1500;
  ASSERT_TRUE(none.parseIons("IONS(B-0.3)", 800, 1, params_, options_));
  EXPECT_EQ(none.countIons(), 0);
  EXPECT_EQ(none.flags, 0u);
}

// Tried in both orders, because each reader has to look for what the other one left in the query.
// The ion at 300 is far from the precursor at 800 and so is really stored before the tag is tried.
TEST_F(QueryQualifiersTest, IonsAndTagsExcludeEachOther) {
  query ions;
  ions.value = 1500;
  ASSERT_TRUE(ions.parseIons("IONS(300)", 800, 1, params_, options_));
  EXPECT_FALSE(ions.addTagQualifier("TAG(100,LVE,500)", 2, false, params_));
  query tagged;
  ASSERT_TRUE(tagged.addTagQualifier("TAG(100,LVE,500)", 2, false, params_));
  EXPECT_FALSE(tagged.parseIons("IONS(300)", 800, 3, params_, options_));
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_TAGS_IONS_INCOMPATIBLE, ERR_TAGS_IONS_INCOMPATIBLE}));
  EXPECT_EQ(reports_[1].text, "Commands ions() and tag()/etag() cannot be used within the same query: line 3");
}

TEST_F(QueryQualifiersTest, TagsAndErrorTolerantTags) {
  query q;
  ASSERT_TRUE(q.addTagQualifier("TAG(1000.5,PEP,800)", 1, false, params_));
  const tag_qualifier& first = *q.tags[0];
  EXPECT_EQ(first.text, "1000.5,PEP,800");
  // The text keeps the order given, 1000.5 first, while the masses are sorted. When the larger
  // mass comes first, the pattern's direction has to be turned round along with them.
  EXPECT_EQ(first.lowMass, 800);  // oriented: lowMass the smaller
  EXPECT_EQ(first.highMass, 1000.5);
  EXPECT_EQ(first.positionCount, 3);
  EXPECT_EQ(first.minimumLength, 3);
  EXPECT_EQ(first.kind, tag_qualifier::kTag);
  EXPECT_EQ(q.flags, kQueryTag);

  ASSERT_TRUE(q.addTagQualifier("TAG(800, p[eq|k]p[ST] ,1000)", 1, false, params_));
  // Blanks around the pattern are removed and letters are raised to upper case. A bracket with |
  // becomes a group of alternatives, one without it stays a class of single residues. The reverse
  // pattern turns round the order of the positions and also the inside of each bracket, so EQ|K
  // becomes K|QE.
  const tag_qualifier& second = *q.tags[1];
  EXPECT_EQ(second.pattern.text(), "P(EQ|K)P[ST]");
  EXPECT_EQ(second.reversePattern.text(), "[TS]P(K|QE)P");
  EXPECT_EQ(second.positionCount, 4);
  // The positions are P, EQ or K, P, and S or T. The shortest choice at the second one is K, which
  // gives 1 + 1 + 1 + 1 = 4; with EQ the match would be five residues long.
  EXPECT_EQ(second.minimumLength, 4);
  EXPECT_EQ(second.positionProbabilities.size(), 5u);

  // An ETAG turns every tag of the query into the error-tolerant kind.
  useEnzyme(false);
  ASSERT_TRUE(q.addTagQualifier("ETAG(500,LL,900)", 1, true, params_));
  EXPECT_EQ(q.flags, kQueryErrorTolerantTag);
  ASSERT_TRUE(q.addTagQualifier("TAG(500,LL,900)", 1, false, params_));
  // The flag belongs to the whole query and the kind to the single tag: a TAG read after the ETAG
  // leaves the query error tolerant but is itself stored as kTag.
  EXPECT_EQ(q.flags, kQueryErrorTolerantTag);
  EXPECT_EQ(q.tags[2]->kind, tag_qualifier::kErrorTolerantTag);
  EXPECT_EQ(q.tags[3]->kind, tag_qualifier::kTag);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(QueryQualifiersTest, ErrorTolerantTagsNeedASpecificEnzymeAndAnOrdinarySearch) {
  query q;
  // Three refusals in turn: no enzyme at all, a semi-specific enzyme, and a suitable enzyme in a
  // search that already makes an error-tolerant second pass. The specific enzyme is put back
  // before the third so that only the second pass can be the cause.
  EXPECT_FALSE(q.addTagQualifier("ETAG(500,LL,900)", 1, true, params_));  // no enzyme
  useEnzyme(true);
  EXPECT_FALSE(q.addTagQualifier("ETAG(500,LL,900)", 1, true, params_));
  useEnzyme(false);
  params_.twoPassErrorTolerant = true;
  EXPECT_FALSE(q.addTagQualifier("ETAG(500,LL,900)", 1, true, params_));
  EXPECT_EQ(numbers(), (std::vector<int>{ERR_ETAG_LOOSE_ENZYME, ERR_ETAG_LOOSE_ENZYME, ERR_ET_SEARCH_WITH_ETAG}));
  EXPECT_EQ(q.countTags(), 0);
  EXPECT_EQ(q.flags, 0u);
}

TEST_F(QueryQualifiersTest, TagsFoundInPeptides) {
  query q;
  ASSERT_TRUE(q.addTagQualifier("TAG(900,LVE,500)", 1, false, params_));  // pattern EVL from the low end
  ASSERT_TRUE(q.addTagQualifier("TAG(500,P[ST],900)", 1, false, params_));
  int start = 0;
  int end = 0;
  const char* peptide = "AKEVLPSDR";
  // The arguments after the peptide are the tag's index and the position to search from. EVL
  // stands at positions 2 to 4 of AKEVLPSDR, and the end returned is one past the last residue,
  // hence 5.
  EXPECT_TRUE(q.matchTag(peptide, 0, 0, &start, &end));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 5);
  // Searching from 3 starts behind the E, so nothing is found and both positions are set to -1. A
  // caller cannot mistake those of an earlier match for new ones.
  EXPECT_FALSE(q.matchTag(peptide, 0, 3, &start, &end));
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  // From position 4 the second tag finds PS, the residues at 5 and 6.
  EXPECT_TRUE(q.matchTag(peptide, 1, 4, &start, &end));
  EXPECT_EQ(start, 5);
  EXPECT_EQ(end, 7);
  EXPECT_FALSE(q.matchTag(peptide, 2, 0, &start, &end));   // no such tag
  EXPECT_FALSE(q.matchTag(peptide, 1, 40, &start, &end));  // beyond the peptide
  // Counts the tags that match, not the places where they match. Both tags are found here; in LVEK
  // only the first is, through its reversed pattern.
  EXPECT_EQ(q.countMatchingTags(peptide), 2);
  EXPECT_EQ(q.countMatchingTags("LVEK"), 1);  // the reverse pattern
  const char* const longer = "AKEVLPSDR";  // begin and end must point into one string
  // The range from 2 up to but not including 5 is EVL alone, so the first tag matches and the
  // second, whose PS lies behind the range, does not.
  EXPECT_EQ(q.countMatchingTags(longer + 2, longer + 5), 1);
  EXPECT_EQ(query().countMatchingTags(peptide), 0);
}

TEST_F(QueryQualifiersTest, ErrorTolerantNamesAndInstruments) {
  query q;
  // The names are separated by commas and percent-encoded; %20 is a blank and %28 and %29 are the
  // parentheses.
  ASSERT_TRUE(q.setItMods("IT_MODS(Oxidation%20%28M%29,Phospho)", 1));
  EXPECT_EQ(q.itModNames, (std::vector<std::string>{"Oxidation (M)", "Phospho"}));

  query plain;
  // A query without an instrument of its own gets index 0 and adds nothing to the list of names.
  plain.findInstrumentIndex(params_.instrumentNames);
  EXPECT_EQ(plain.instrumentIndex, 0);
  EXPECT_TRUE(params_.instrumentNames.empty());

  params_.instrumentNames = {"ESI-TRAP"};
  query trap;
  ASSERT_TRUE(trap.setInstrument("INSTRUMENT(ESI%2DTRAP)", 1));
  // The name alone does not give an index. It stays at -1 until findInstrumentIndex() looks the
  // name up in the search's list, so that call must come before the index is used.
  EXPECT_EQ(trap.instrumentIndex, -1);
  trap.findInstrumentIndex(params_.instrumentNames);
  EXPECT_EQ(trap.instrumentIndex, 0);
  // Names are compared exactly: another spelling is another instrument.
  query qtof;
  ASSERT_TRUE(qtof.setInstrument("INSTRUMENT(esi-trap)", 1));
  qtof.findInstrumentIndex(params_.instrumentNames);
  // A name that is not in the list is appended and gets the new position, here 1. Indices handed
  // out earlier stay valid because names are only added at the end.
  EXPECT_EQ(qtof.instrumentIndex, 1);
  EXPECT_EQ(params_.instrumentNames, (std::vector<std::string>{"ESI-TRAP", "esi-trap"}));
}

TEST_F(QueryQualifiersTest, ErrorTolerantNamesCheckedAgainstTheStage) {
  REQUIRE_UNIMOD();
  // Phospho (ST) comes only from queries' IT_MODS qualifiers: only a query
  // that names it may use it.
  search_params& params = params_;
  // Set before the stage is built, so that Phospho (ST) is among the stage's modifications
  // although the search itself asks only for Oxidation (M). The count of 2 below confirms that
  // both are there.
  params.queryOnlyModNames = {"Phospho (ST)"};
  model_test::stage_groups stage;
  ASSERT_TRUE(stage.build(params, "", "Oxidation (M)"));
  params.queryOnlyModNames.clear();
  const mass_component& c = stage.groups().component(0);
  ASSERT_EQ(c.countResidueVariable(), 2);

  query plain;
  plain.checkItMods(stage.groups());
  EXPECT_FALSE(plain.rejected);
  query named;
  ASSERT_TRUE(named.setItMods("IT_MODS(Phospho%20%28ST%29)", 1));
  named.checkItMods(stage.groups());
  EXPECT_FALSE(named.rejected);
  // Each set bit permits one variable modification of the component. The query naming Phospho (ST)
  // keeps both bits, and the plain query keeps only that of the search's own modification.
  EXPECT_EQ(std::popcount(named.permittedResidues[0]), 2);
  EXPECT_EQ(std::popcount(plain.permittedResidues[0]), 1);
  EXPECT_EQ(plain.permittedResidues[1], ~0ull);  // no second component

  // Deamidated (NQ) is not a modification of this stage, so the query is marked as rejected,
  // without a message. A query made for validation only is left unmarked in the same case.
  query unknown;
  ASSERT_TRUE(unknown.setItMods("IT_MODS(Deamidated%20%28NQ%29)", 1));
  unknown.checkItMods(stage.groups());
  EXPECT_TRUE(unknown.rejected);
  query scratch(1);
  ASSERT_TRUE(scratch.setItMods("IT_MODS(Deamidated%20%28NQ%29)", 1));
  scratch.checkItMods(stage.groups());
  EXPECT_FALSE(scratch.rejected);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(QueryQualifiersTest, IntensityOfAQueryAndOfItsLine) {
  query q;
  query_info info;
  ASSERT_TRUE(q.setIntensity("INTENSITY(1.5e3)", 1));
  // The reader for a query line takes the job number as an argument, whereas a query uses its own
  // job field.
  ASSERT_TRUE(info.setIntensity("INTENSITY(77.25)", 1, kJob));
  EXPECT_EQ(q.intensity, 1500);
  EXPECT_EQ(info.intensity, 77.25);
  EXPECT_FALSE(info.setIntensity("INTENSITY 12", 4, kJob));
  EXPECT_EQ(reports_.back().text, "Missing bracket in INTENSITY() command at line 4 of your query: INTENSITY 12");
  EXPECT_EQ(reports_.back().job, kJob);
}

// The sequence qualifiers against every tryptic peptide of real yeast
// proteins, compared with python's regular expressions written from what
// each qualifier means.
TEST_F(QueryQualifiersTest, SequencePatternsOnRealYeastPeptides) {
  // Without the variable the path stays empty, and the test is skipped, not failed, as it is when
  // the file or python is missing.
  const char* data = std::getenv("TOLVEX_SHARED_DATA");
  std::string fasta = data ? std::string(data) + "/yeast/small-yeast.fasta" : "";
  if (fasta.empty() || !std::filesystem::exists(fasta)) GTEST_SKIP() << "shared test data not found: " << fasta;
  if (!io_test::havePython()) GTEST_SKIP() << "python3 not available";

  // Each query: its SEQ qualifiers and the python test of a peptide p.
  const std::vector<std::pair<std::vector<const char*>, const char*>> queries = {
      {{"SEQ(N-M)"}, "p.startswith('M')"},
      {{"SEQ(C-K)"}, "p.endswith('K')"},
      {{"SEQ(LL)"}, "'LL' in p"},
      {{"SEQ(Y-DE)"}, "'ED' in p"},
      {{"SEQ(*-PE)"}, "'PE' in p or 'EP' in p"},
      {{"SEQ(B-[BZ]K)"}, "re.search('[NDEQ]K', p) is not None"},
      {{"SEQ(X[ST]G)"}, "re.search('.[ST]G', p) is not None"},
      {{"SEQ(N-[DE])", "SEQ(C-R)", "SEQ(A)"}, "p[0] in 'DE' and p.endswith('R') and 'A' in p"},
      {{"SEQ(*-GA)", "SEQ(*-VT)"}, "('GA' in p or 'AG' in p) and ('VT' in p or 'TV' in p)"},
  };
  io_test::TempFolder folder;
  std::string tests;
  // One lambda per query, in the order of the table. The script writes one digit per lambda, so
  // digit i of a line answers for queries[i].
  for (const auto& q : queries) tests += "    lambda p: " + std::string(q.second) + ",\n";
  // The script cuts after K or R unless P follows, keeps peptides of 4 to 40 residues, and
  // collects them in a set so that each is compared once. A protein is digested when the next
  // header line arrives, and the last one after the loop.
  ASSERT_TRUE(io_test::runPython(folder, "import re\ntests = [\n" + tests + R"(]
sequence, peptides = '', set()
def digest(s):
    for p in re.split(r'(?<=[KR])(?!P)', s):
        if 4 <= len(p) <= 40:
            peptides.add(p)
for line in open(')" + fasta + R"('):
    if line.startswith('>'):
        digest(sequence)
        sequence = ''
    else:
        sequence += line.strip().rstrip('*')
digest(sequence)
with open('expected.txt', 'w') as out:
    for p in sorted(peptides):
        out.write('%s %s\n' % (p, ''.join('1' if t(p) else '0' for t in tests)))
)"));

  std::vector<std::unique_ptr<query>> compiled;
  for (const auto& q : queries) {
    compiled.push_back(std::make_unique<query>());
    // The qualifiers of one row go into the same query and must all hold, which is why the python
    // tests of those rows are joined with "and".
    for (const char* seq : q.first) ASSERT_TRUE(compiled.back()->addSeqQualifier(seq, 1)) << seq;
  }
  std::ifstream expected(folder.path() + "/expected.txt");
  std::string peptide;
  std::string answers;
  int lines = 0;
  std::vector<int> matches(queries.size());
  while (expected >> peptide >> answers) {
    ++lines;
    ASSERT_EQ(answers.size(), queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
      // The peptide is passed as a begin and an end pointer, the end being one past the last
      // residue.
      bool match = compiled[i]->peptideMatchesQualifiers(peptide.data(), peptide.data() + peptide.size());
      EXPECT_EQ(match, answers[i] == '1') << peptide << " " << queries[i].second;
      matches[i] += match;
    }
  }
  // Had the script written nothing, the loop above would not have run and no comparison could have
  // failed. This makes sure that a real set of peptides was compared.
  EXPECT_GT(lines, 1000);
  // Each query must match at least one peptide; agreement on nothing but zeros would not show that
  // its pattern can match.
  for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_GT(matches[i], 0) << queries[i].second;
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace vendrax
