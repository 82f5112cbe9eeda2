// The cursor over error-tolerant modifications of one peptide.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "nph_tolvex/engine/digest/unsuspected_modification.h"
#include "nph_tolvex/model/mass_component.h"
#include "nph_tolvex/model/mod_position_strings.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {
namespace {

struct cursor_fixture {
  cursor_fixture() {
    params.peptideTolerance = 0.5;
    params.peptideToleranceUnit = kToleranceDa;
    params.fragmentTolerance = 0.5;
    params.fragmentToleranceUnit = kToleranceDa;
    params.singlePassErrorTolerant = true;
    component.fixed[0].hydrogen = toFixedPoint(1.007825);
    component.fixed[0].hydroxyl = toFixedPoint(17.00274);
  }
  modification& add(int typeMask, const char* letters, double delta) {
    auto m = std::make_unique<modification>(component);
    m->typeMask = typeMask;
    for (const char* l = letters; *l; ++l) m->residueFlags[static_cast<unsigned char>(*l)] = 1;
    m->fixedDelta = toFixedPoint(delta);
    m->nterm.fixedMass = component.fixed[0].hydrogen + toFixedPoint(delta);
    m->cterm.fixedMass = component.fixed[0].hydroxyl + toFixedPoint(delta);
    component.errorTolerantRecords.push_back(std::move(m));
    return *component.errorTolerantRecords.back();
  }
  // Every yield until the list is exhausted: record:kind@position=delta in
  // Da, the position being the entry residue of a one-site placement, -1
  // for counted copies and -2 at a terminus. With passing, every yield
  // passes over the others of its mass. Each yield's marks in the code
  // string go to marked, the peptide with a residue marked in lower case.
  std::vector<std::string> walk(const std::string& entry, int start, int end, double lower = 0, double upper = 0,
                                bool passing = false, std::vector<std::string>* marked = nullptr) {
    unsuspected_peptide p;
    p.entry = entry;
    p.start = start;
    p.end = end;
    p.mass = toFixedPoint(1000);
    p.lowerDifference = toFixedPoint(lower);
    p.upperDifference = toFixedPoint(upper);
    p.siteLimited = std::span<const bool>(limited.data(), component.errorTolerantRecords.size());
    p.variableCounts = variableCounts;
    p.variableSites = variableSites;
    p.substituted = substituted;
    mod_position_strings mods;
    mods.init(end - start + 1, false);
    unsuspected_mod_cursor cursor(placer, p, component, params, mods, lists);
    std::vector<std::string> seen;
    while (cursor.next()) {
      const int position = cursor.kind() == kUnsuspectedOnResidue ? cursor.position() : -2;
      seen.push_back(std::to_string(cursor.record()) + ":" + std::to_string(cursor.kind()) + "@" +
                     std::to_string(position) + "=" + std::to_string(std::lround(toDaltons(cursor.delta()))));
      if (marked) marked->push_back(marks(entry.substr(start, end - start + 1), mods));
      // Counted copies weigh where they are marked.
      for (int k = 0; cursor.copyDeltas() && k <= end - start; ++k)
        EXPECT_EQ(cursor.copyDeltas()[k] != 0, mods.positions[k + 1] == mod_position_strings::kUnsuspectedSite)
            << "residue " << k << " of yield " << seen.back();
      if (passing) cursor.passSameMass();
    }
    EXPECT_TRUE(cursor.done());
    EXPECT_FALSE(cursor.next());
    return seen;
  }
  static std::string marks(std::string peptide, const mod_position_strings& mods) {
    for (std::size_t k = 0; k < peptide.size(); ++k)
      if (mods.positions[k + 1] == mod_position_strings::kUnsuspectedSite)
        peptide[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(peptide[k])));
    return peptide;
  }
  search_params params;
  mass_component component;
  mod_site_enumerator placer;
  unsuspected_walk_lists lists;
  std::array<bool, 8> limited{};  // per error-tolerant record
  std::vector<int> variableCounts, variableSites;
  std::span<const bool> substituted;  // per peptide residue
};

TEST(UnsuspectedModification, TerminalTypes) {
  cursor_fixture f;
  f.add(kSitePeptideNterm, "", 42);
  f.add(kSiteProteinNterm, "", 28);
  f.add(kSiteCtermResidue, "K", 14);
  f.add(kSiteResidue, "S", 0.001);  // within the tolerance of nothing: never offered
  EXPECT_EQ(f.walk("MPEPTIDEK", 1, 8), (std::vector<std::string>{"0:2@-2=42", "1:2@-2=28", "2:3@-2=14"}));
  // Starting at residue 1 after another residue than M: no protein N-terminal.
  EXPECT_EQ(f.walk("APEPTIDEK", 1, 8), (std::vector<std::string>{"0:2@-2=42", "2:3@-2=14"}));
  EXPECT_EQ(f.walk("APEPTIDEKR", 1, 8), (std::vector<std::string>{"0:2@-2=42", "2:3@-2=14"}));
  EXPECT_EQ(f.walk("APEPTIDER", 1, 8), (std::vector<std::string>{"0:2@-2=42"}));
}

TEST(UnsuspectedModification, SiteLimitedResidues) {
  cursor_fixture f;
  f.add(kSiteResidue, "ST", 80);
  f.limited[0] = true;
  EXPECT_EQ(f.walk("PESTK", 0, 4), (std::vector<std::string>{"0:1@2=80", "0:1@3=80"}));
  // A variable modification on T with all its sites used keeps T.
  auto v = std::make_unique<modification>(f.component);
  v->residueFlags['T'] = 1;
  f.component.variableRecords.push_back(std::move(v));
  f.variableCounts = {1};
  f.variableSites = {1};
  EXPECT_EQ(f.walk("PESTK", 0, 4), (std::vector<std::string>{"0:1@2=80"}));
}

TEST(UnsuspectedModification, CountedCopies) {
  cursor_fixture f;
  f.add(kSiteResidue, "M", 10);
  // L = 15 / 10 = 1, U = 35 / 10 = 3; two sites: one copy twice, two copies once.
  const auto seen = f.walk("AMAMK", 0, 4, 15, 35);
  EXPECT_EQ(seen, (std::vector<std::string>{"0:1@-1=10", "0:1@-1=10", "0:1@-1=20"}));
  // No site: nothing.
  EXPECT_TRUE(f.walk("AAAAK", 0, 4, 15, 35).empty());
  // Only one copy reaches the block's range: no pair.
  EXPECT_EQ(f.walk("AMAMK", 0, 4, 0, 15), (std::vector<std::string>{"0:1@-1=10", "0:1@-1=10"}));
}

// Beyond the enumerator's combination limit the copies slide one at a
// time from the placement before: each placement still marks every copy
// that its delta counts, each on a site of its own.
TEST(UnsuspectedModification, CountedCopiesOverManySitesMarkEveryCopy) {
  cursor_fixture f;
  f.add(kSiteResidue, "ST", 80);
  // Nine sites: two copies (36 placements) and three (84), the enumerator's
  // limit being 16.
  std::vector<std::string> marked;
  const auto seen = f.walk("STSTSTSTSK", 0, 9, 230, 250, false, &marked);
  ASSERT_EQ(seen.size(), marked.size());
  ASSERT_FALSE(seen.empty());
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto copies = std::count_if(marked[i].begin(), marked[i].end(),
                                      [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
    const int delta = std::stoi(seen[i].substr(seen[i].find('=') + 1));
    EXPECT_EQ(copies * 80, delta) << "yield " << i << ": " << seen[i] << " marks " << marked[i];
    distinct.insert(marked[i]);
  }
  EXPECT_EQ(marked.front(), "stSTSTSTSK");
  EXPECT_EQ(seen.back(), "0:1@-1=240");
  EXPECT_GT(distinct.size(), 16U);
}

// A mass-reducing modification counts its copies down from the highest
// peptide mass of the block to the lowest (the peptide weighs 1000 Da).
TEST(UnsuspectedModification, CountedCopiesOfANegativeDelta) {
  cursor_fixture f;
  f.add(kSiteResidue, "ST", -18);
  f.component.lowestPeptideMass = toFixedPoint(970);
  // Highest 1005: one copy (982) or two (964, below the lowest: no).
  EXPECT_EQ(f.walk("ASTSK", 0, 4, 0, 5), (std::vector<std::string>{"0:1@-1=-18", "0:1@-1=-18", "0:1@-1=-18"}));
  // Highest 990: the peptide is 10 Da too heavy; one copy already fits.
  f.component.lowestPeptideMass = toFixedPoint(950);
  EXPECT_EQ(f.walk("ASTK", 0, 3, 0, -10),
            (std::vector<std::string>{"0:1@-1=-18", "0:1@-1=-18", "0:1@-1=-36"}));
  // Lighter than the lowest: nothing.
  f.component.lowestPeptideMass = toFixedPoint(1010);
  EXPECT_TRUE(f.walk("ASTK", 0, 3, 10, 20).empty());
}

// Counted copies use the sites a one-site placement may use: not an X the
// ambiguity expander replaced, not a residue of a variable modification
// that has used all its sites.
TEST(UnsuspectedModification, CountedCopiesSkipTakenSites) {
  cursor_fixture f;
  f.add(kSiteResidue, "MS", 16);
  auto v = std::make_unique<modification>(f.component);
  v->residueFlags['S'] = 1;
  f.component.variableRecords.push_back(std::move(v));
  f.variableCounts = {1};
  f.variableSites = {1};
  // M, M and S: the S is taken, so the copies go on the two M.
  EXPECT_EQ(f.walk("AMSMK", 0, 4, 0, 40), (std::vector<std::string>{"0:1@-1=16", "0:1@-1=16", "0:1@-1=32"}));
  const std::array<bool, 5> substituted{false, true, false, false, false};
  f.substituted = substituted;
  EXPECT_EQ(f.walk("AMSMK", 0, 4, 0, 40), (std::vector<std::string>{"0:1@-1=16"}));
}

TEST(UnsuspectedModification, VisitsRecordsInListOrder) {
  cursor_fixture f;
  f.add(kSiteProteinNterm, "", 28);
  f.add(kSiteResidue, "ST", 80);
  f.limited[1] = true;
  f.add(kSiteResidue, "M", 10);
  f.add(kSiteCtermResidue, "R", 14);      // the peptide ends in K: no site
  f.add(kSitePeptideCterm, "", 0.001);    // within the tolerance
  f.add(kSiteCtermResidue, "K", 14);
  // STAMK after the initiator methionine: each record's yields in turn.
  EXPECT_EQ(f.walk("MSTAMKR", 1, 5, 15, 35),
            (std::vector<std::string>{"0:2@-2=28", "1:1@1=80", "1:1@2=80", "2:1@-1=10", "5:3@-2=14"}));
  // Passing over the yields of the same mass: one site of each one-site
  // modification, one placement of each number of copies.
  EXPECT_EQ(f.walk("MSTAMKR", 1, 5, 15, 35, true),
            (std::vector<std::string>{"0:2@-2=28", "1:1@1=80", "2:1@-1=10", "5:3@-2=14"}));
  EXPECT_EQ(f.walk("AMAMK", 0, 4, 15, 35, true),
            (std::vector<std::string>{"0:2@-2=28", "2:1@-1=10", "2:1@-1=20", "5:3@-2=14"}));
}

}  // namespace
}  // namespace vendrax
