// Neutral-loss alternatives of a placed peptide: lists per site, the
// master-choice odometer with its b and y deltas, the second odometer over
// the other losses, and the peptide length the arrays hold.
#include "nph_tolvex/model/var_mod_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "nph_tolvex/model/search_params.h"
#include "quorlib/chemistry/vx_modification_list.h"
#include "tests/nph_tolvex/modification_test_support.h"

namespace vendrax {
namespace {

// The job the placement reports under.
constexpr int kJob = 266;

using model_test::residueDefinition;
using model_test::setLosses;
using model_test::terminalDefinition;

// The tests fill the record lists, call setup() to hand them to placement_, then start() a peptide
// and step through its loss choices while reading the b, y and text buffers. Records must be in
// their lists before setup() runs. owner_ is declared ahead of the lists, so it is built before
// the records made from it and destroyed after them.
class VarModPlacementTest : public model_test::ReportingTest {
 protected:
  // The element masses are set before a record is made from owner_. The base record takes index 0
  // of the terminal list, so a real terminal modification starts at index 1, and start() uses 0 by
  // default.
  void SetUp() override {
    ReportingTest::SetUp();
    model_test::setElementMasses(owner_);
    terminal_.push_back(std::make_unique<modification>(owner_));  // the base record
    terminal_[0]->updateFixedPoint(0);
  }

  // The fixed-point values are refreshed after the definition is read in, since the placement's
  // deltas are compared in fixed point.
  std::unique_ptr<modification> record(const vx_modification& definition, int kind = modification::kVariable) {
    auto r = std::make_unique<modification>(owner_);
    r->fillFromDefinition(definition, kind, model_test::testContext());
    r->updateFixedPoint(0);
    return r;
  }

  // losses and masters run in parallel: masters[i] tells whether losses[i] is a master loss, one
  // the first odometer steps through, or one left to the second odometer.
  vx_modification lossy(const std::string& letters, const std::vector<double>& losses, const std::vector<bool>& masters) {
    vx_modification d = residueDefinition("Lossy (" + letters + ")", letters, 80);
    setLosses(d, losses, masters);
    return d;
  }

  int setup() { return placement_.setup(terminal_, residueVariable_, fixed_, errorTolerant_, kJob); }

  // Starts "length" residues with the codes (position 1 = codes[0]); the
  // sequence is "A" repeated unless given.
  void start(const std::vector<std::int32_t>& residueCodes, std::string sequence = "", int terminalIndex = 0,
             int errorTolerantIndex = -1, bool etNterm = false, bool etCterm = false) {
    // The codes get a -1 at both ends, so position 0 is the N-terminus and length + 1 the
    // C-terminus. A code of 0 or more is an index into residueVariable_, and -1 means no variable
    // modification.
    const int length = static_cast<int>(residueCodes.size());
    if (sequence.empty()) sequence.assign(static_cast<std::size_t>(length), 'A');
    codes_.assign(1, -1);
    codes_.insert(codes_.end(), residueCodes.begin(), residueCodes.end());
    codes_.push_back(-1);
    // The buffers are filled with marks the placement would not write, 'x' and -99, so that a test
    // can tell an untouched position from a zero.
    text_.assign(static_cast<std::size_t>(length) + 3, 'x');
    b_.assign(static_cast<std::size_t>(length) + 2, -99);
    y_.assign(static_cast<std::size_t>(length) + 2, -99);
    // The placement goes on writing to text_ and etChoice_ in later calls, so both have to outlive
    // this one and are members.
    placement_.startPeptide(sequence.c_str(), length, codes_.data(), errorTolerantIndex, etNterm, etCterm,
                            terminalIndex, text_.data(), &etChoice_);
  }

  // Leaves out the spare last character, which gives one character per residue and one for each
  // terminus.
  std::string text() const { return std::string(text_.begin(), text_.end() - 1); }

  mass_component owner_;
  modification_list terminal_;
  modification_list residueVariable_;
  modification_list fixed_;
  modification_list errorTolerant_;
  var_mod_placement placement_;
  std::vector<std::int32_t> codes_;
  std::string text_;
  std::vector<std::int64_t> b_;
  std::vector<std::int64_t> y_;
  int etChoice_ = -7;
};

// One master loss leaves nothing to choose. setup() returns 1, and startPeptide must leave the
// caller's text and choice at their fill values.
TEST_F(VarModPlacementTest, NoAlternativesLeaveEverythingAlone) {
  residueVariable_.push_back(record(lossy("S", {98}, {true})));
  EXPECT_EQ(setup(), 1);
  EXPECT_FALSE(placement_.hasAlternatives());
  start({0, -1});
  EXPECT_EQ(text_, "xxxxx");
  EXPECT_EQ(etChoice_, -7);
  EXPECT_FALSE(placement_.isActive());
}

// The text holds the choice plus one at each site, so '1' is the first loss and '2' the second. A
// delta is the chosen loss less the first master: 15 - 10 is 5 Da, or 327680 units.
TEST_F(VarModPlacementTest, OneSiteWithTwoMasterLosses) {
  const double x = 5;
  residueVariable_.push_back(record(lossy("S", {10, 10 + x}, {true, true})));
  EXPECT_EQ(setup(), 2);
  start({-1, 0, -1});  // "ASA" with the modification on position 2
  ASSERT_TRUE(placement_.isActive());
  EXPECT_EQ(text(), "00000");
  EXPECT_EQ(etChoice_, 0);

  int first = -1;
  int last = -1;
  placement_.fillMassDeltas(b_.data(), y_.data(), first, last);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(text(), "00100");

  ASSERT_EQ(placement_.nextCombination(), 0);
  placement_.fillIonDeltas(b_.data(), y_.data());
  const std::int64_t dx = toFixedPoint(10 + x) - toFixedPoint(10);
  // b_[i] sums the sites up to position i, and y_[i] those after it. With the site at 2, b_
  // carries the delta from index 2 on and y_ only at 0 and 1.
  EXPECT_EQ(b_, (std::vector<std::int64_t>{0, 0, dx, dx, dx}));
  EXPECT_EQ(y_, (std::vector<std::int64_t>{dx, dx, 0, 0, 0}));
  EXPECT_EQ(text(), "00200");
  std::int64_t n = 0, total = 0, c = 0;
  placement_.terminalAndTotalDeltas(n, total, c);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(total, dx);
  // -1 says that the odometer has run through its combinations.
  EXPECT_EQ(placement_.nextCombination(), -1);
}

// A slot belongs to a record, not to a site. Three sites on two records with two losses each give
// 2 * 2 = 4 combinations, not 8.
TEST_F(VarModPlacementTest, SitesOfOneRecordShareTheirSlot) {
  residueVariable_.push_back(record(lossy("S", {10, 12}, {true, true})));
  residueVariable_.push_back(record(lossy("T", {20, 23}, {true, true})));
  setup();
  start({0, -1, 0, 1});
  EXPECT_EQ(placement_.countSites(), 3);
  EXPECT_EQ(placement_.countLists(), 2);
  std::vector<std::string> texts;
  int first = 0, last = 0;
  // The starting combination counts too, so it is read before the first step.
  do {
    placement_.fillMassDeltas(b_.data(), y_.data(), first, last);
    texts.push_back(text());
  } while (placement_.nextCombination() >= 0);
  // The two S sites change together; the T site is the faster digit.
  EXPECT_EQ(texts, (std::vector<std::string>{"010110", "010120", "020210", "020220"}));
  const std::int64_t s = toFixedPoint(12) - toFixedPoint(10);
  const std::int64_t t = toFixedPoint(23) - toFixedPoint(20);
  // fillMassDeltas writes only what the sites can change. With sites from 1 to 4, b_[0] and y_[4]
  // onward keep their -99, so a caller must not read them. At position 4 both S sites and the T
  // site add up to 2 * 2 + 3 = 7 Da.
  EXPECT_EQ(b_, (std::vector<std::int64_t>{-99, s, s, 2 * s, 2 * s + t, 2 * s + t}));
  EXPECT_EQ(y_, (std::vector<std::int64_t>{2 * s + t, s + t, s + t, t, -99, -99}));
}

TEST_F(VarModPlacementTest, SecondaryChoicesSkipTheMaster) {
  residueVariable_.push_back(record(lossy("S", {1, 2, 3}, {false, true, false})));  // master 2, others 1 and 3
  setup();
  start({0});
  // The second odometer has its own start and is reset after the peptide is placed.
  placement_.resetNeutralLosses();
  std::vector<std::int64_t> ends;
  int first = 0, last = 0;
  do {
    placement_.fillNeutralLossDeltas(b_.data(), y_.data(), first, last);
    ends.push_back(b_[1]);
  } while (placement_.nextNeutralLossCombination() >= 0);
  // Deltas are measured from the chosen master, 2: the other losses give 1 - 2 = -1 and 3 - 2 = +1
  // Da.
  EXPECT_EQ(ends, (std::vector<std::int64_t>{toFixedPoint(1) - toFixedPoint(2), toFixedPoint(3) - toFixedPoint(2)}));

  // With the second master chosen, the others are the first and the third.
  neutral_loss_list list;
  list.build(100, 90, record(lossy("S", {1, 2, 3}, {true, true, false}))->residueLosses);
  // The choice is an index from 0, so this picks the loss of 2. The reset then lands on 0, and the
  // step has to jump over 1 to reach 2.
  list.masterChoice = 1;
  list.resetSecondary();
  EXPECT_EQ(list.secondaryChoice, 0);
  list.stepSecondary();
  EXPECT_EQ(list.secondaryChoice, 2);
}

// Both lists have index 0 in their own kind, so a slot keyed by the index alone would tie the two
// sites together. The K has code -1 and is found from its letter, which is why the sequence is
// given here.
TEST_F(VarModPlacementTest, ExclusiveAndVariableListsNeverShareASlot) {
  residueVariable_.push_back(record(lossy("S", {10, 12}, {true, true})));  // variable record 0
  fixed_.push_back(record(lossy("K", {30, 31}, {true, true}), modification::kExclusive));  // exclusive list 0
  setup();
  start({0, -1}, "SK");
  EXPECT_EQ(placement_.countSites(), 2);
  EXPECT_EQ(placement_.countLists(), 2);
  placement_.nextCombination();
  int first = 0, last = 0;
  placement_.fillMassDeltas(b_.data(), y_.data(), first, last);
  EXPECT_EQ(text(), "0120");  // only the K site moved
}

TEST_F(VarModPlacementTest, TerminalAndErrorTolerantLists) {
  vx_modification n = terminalDefinition("N (N-term)", vx_modification::kNterm, 42);
  setLosses(n, {1, 2}, {true, true});
  vx_modification c = terminalDefinition("C (C-term)", vx_modification::kCterm, -1);
  setLosses(c, {3, 7}, {true, true});
  terminal_.push_back(record(n));
  // One terminal record can serve both ends: the C-terminal losses are merged into the record of
  // the N-terminus, and the fixed-point values are refreshed after that.
  terminal_[1]->mergeFrom(*record(c), false);
  terminal_[1]->updateFixedPoint(0);
  errorTolerant_.push_back(record(lossy("M", {1, 5}, {true, true}), modification::kErrorTolerant));
  setup();

  // Terminal record 1 brings two sites, and the code -2 marks the M as the residue carrying
  // error-tolerant record 0, which makes three.
  start({-1, -2}, "AM", 1, 0);
  EXPECT_EQ(placement_.countSites(), 3);
  int first = 0, last = 0;
  // The last slot turns fastest. The first step moves the C-terminus to its second loss; the next
  // sets it back and moves the error-tolerant site, leaving only that site's 5 - 1 = 4 Da in the
  // total.
  placement_.nextCombination();  // the C-terminus (last slot) first
  placement_.nextCombination();  // then the error-tolerant site
  placement_.fillMassDeltas(b_.data(), y_.data(), first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(etChoice_, 2);  // choice 1 plus one
  EXPECT_EQ(text(), "1001");  // no character for the error-tolerant site
  std::int64_t nterm = 0, total = 0, cterm = 0;
  placement_.terminalAndTotalDeltas(nterm, total, cterm);
  EXPECT_EQ(nterm, 0);
  EXPECT_EQ(cterm, 0);
  EXPECT_EQ(total, toFixedPoint(5) - toFixedPoint(1));

  // The error-tolerant modification on the N-terminus takes its place there.
  start({-1, -1}, "AM", 1, 0, true);
  // The N-terminus has one site, now the error-tolerant one, and the C-terminus the other. After
  // the same two steps the 4 Da therefore show up as the N-terminal delta.
  EXPECT_EQ(placement_.countSites(), 2);
  placement_.nextCombination();
  placement_.nextCombination();
  placement_.fillMassDeltas(b_.data(), y_.data(), first, last);
  placement_.terminalAndTotalDeltas(nterm, total, cterm);
  EXPECT_EQ(nterm, toFixedPoint(5) - toFixedPoint(1));
  EXPECT_EQ(cterm, 0);
}

TEST_F(VarModPlacementTest, PeptidesUpToAThousandResidues) {
  residueVariable_.push_back(record(lossy("S", {10, 12}, {true, true})));
  setup();
  std::vector<std::int32_t> codes(1000, -1);
  // The site sits on the last residue, so the top of the arrays is used. It stays in the list of
  // 1001 as well, so that peptide is inactive because of its length and not for want of a choice.
  codes[999] = 0;
  start(codes);
  EXPECT_TRUE(placement_.isActive());
  EXPECT_TRUE(reports_.empty());
  codes.push_back(-1);
  start(codes);
  EXPECT_FALSE(placement_.isActive());
  ASSERT_EQ(numbers(), std::vector<int>{ERR_ARRAY_BOUND});
  EXPECT_EQ(reports_[0].text, "Accessing outside array: x = 1001");
  EXPECT_EQ(reports_[0].job, kJob);
}

// Here the records come from mass_component instead of the fixture's helpers: masses first, then
// the variable modification, then the fixed ones applied, and finishVariable before the placement
// reads the lists.
TEST_F(VarModPlacementTest, PhosphoFromUnimodHasTwoMasterLosses) {
  REQUIRE_UNIMOD();
  const vx_unimod_file& unimod = *model_test::publicUnimod();
  mass_component component;
  vx_unimod_file copy;
  bool applied = false;
  const request_context context = model_test::testContext();
  ASSERT_TRUE(component.setMasses(unimod, copy, applied, "", nullptr, context));
  vx_modification phospho;
  ASSERT_TRUE(phospho.setFromUnimodByName("Phospho (ST)", unimod));
  vx_modification_list variable;
  variable.addModification(&phospho);
  search_params params;
  params.maxVarMods = 9;
  component.addVariableModifications(unimod, variable, {}, false, params, context);
  component.applyFixedToMasses(params);
  component.finishVariable(params, context);

  var_mod_placement placement;
  EXPECT_EQ(placement.setup(component.terminalRecords, component.residueVariableRecords, component.fixedRecords,
                            component.errorTolerantRecords, kJob),
            2);
  // Ten codes for eight residues: index 0 and 9 are the termini, and the S is residue 4.
  const std::vector<std::int32_t> codes = {-1, -1, -1, -1, 0, -1, -1, -1, -1, -1};  // PEPSTIDE, S placed
  std::string text(10, 'x');
  int etChoice = 0;
  placement.startPeptide("PEPSTIDE", 8, codes.data(), -1, false, false, 0, text.data(), &etChoice);
  std::vector<std::int64_t> b(10), y(10);
  // A single step moves the S from its first master loss to its second, so the text shows '2' at
  // index 4.
  ASSERT_EQ(placement.nextCombination(), 0);
  placement.fillIonDeltas(b.data(), y.data());
  // The second master loss (none) takes 97.976896 Da less off than the
  // first (H3PO4).
  EXPECT_NEAR(b[4] / 65536.0, -97.976896, 1e-4);
  EXPECT_EQ(text, "0000200000");
}

}  // namespace
}  // namespace vendrax
