// One modification definition: masses against a masses file, and its lines.
#include "quorlib/chemistry/vx_modification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlib/chemistry/vx_masses_file.h"

namespace vendrax {
namespace {

using Lines = std::vector<std::string>;

// Joins name, delimiter and value with nothing added, so the expected strings in this file also
// fix the delimiters and the storage order: "Hidden " ends in a blank, "Ignore: " has one after
// its colon, and "Title:" has none.
Lines lines(const vx_customproperty& p) {
  Lines out;
  for (int i = 0; i < p.countProperties(); ++i)
    out.push_back(p.getPropertyName(i) + p.getPropertyDelimiter(i) + p.getPropertyValue(i));
  return out;
}

TEST(Modification, ResidueMassesFollowTheDelta) {
  vx_modification oxidation;
  oxidation.setTitle("Oxidation (M)");
  // Zero masses leave the delta to the setDelta call that follows, and the lower-case letter is
  // stored as 'M'. Index 0 is then the monoisotopic sum, 131.040485 + 16 = 147.040485, and index 1
  // the average one, 131.1961 + 16 = 147.1961.
  oxidation.addResidue('m', 0, 0);
  oxidation.setDelta(16.0, 16.0);
  EXPECT_EQ(oxidation.getResidueModDelta(0, 'M'), 147.040485);
  EXPECT_NEAR(oxidation.getResidueModDelta(1, 'M'), 147.1961, 1e-9);
  EXPECT_EQ(oxidation.getDelta(1), 16.0);
  EXPECT_EQ(lines(oxidation), (Lines{"Title:Oxidation (M)", "Residues:M 147.040485 147.1961"}));

  // A residue added with its masses sets the delta from them.
  vx_modification phospho;
  phospho.setTitle("Phospho (ST)");
  phospho.addResidue('S', 166.998359, 167.0573);
  phospho.addResidue('T', 181.014010, 181.0839);
  // A digit is no residue: the count stays at 2, and the masses of 1 do not disturb the delta
  // derived from S, 166.998359 - 87.032028 = 79.966331.
  phospho.addResidue('7', 1, 1);
  EXPECT_NEAR(phospho.getDelta(0), 79.966331, 1e-9);
  EXPECT_NEAR(phospho.getDelta(1), 79.98, 1e-9);
  EXPECT_EQ(phospho.countModifiedResidues(), 2);
  EXPECT_EQ(phospho.getModifiedResidue(0), 'S');
  EXPECT_EQ(phospho.getModifiedResidue(1), 'T');
  // An index past the last residue gives a null character, and further down an unknown residue
  // gives a mass of 0.0; neither is an error.
  EXPECT_EQ(phospho.getModifiedResidue(2), '\0');
  EXPECT_TRUE(phospho.isResidueModified('t'));
  EXPECT_FALSE(phospho.isResidueModified('Y'));
  EXPECT_EQ(phospho.getResidueModDelta(0, '#'), 0.0);
  EXPECT_EQ(lines(phospho), (Lines{"Title:Phospho (ST)", "Residues:S 166.998359 167.0573",
                                   "Residues:T 181.014010 181.0839"}));
  // Clearing takes away the residues and their lines, but the title and the delta stay.
  phospho.clearResidues();
  EXPECT_EQ(phospho.countModifiedResidues(), 0);
  EXPECT_EQ(lines(phospho), (Lines{"Title:Phospho (ST)"}));
  EXPECT_NEAR(phospho.getDelta(0), 79.966331, 1e-9);
}

TEST(Modification, TerminalGroupMasses) {
  vx_modification acetyl;
  acetyl.setModificationType(vx_modification::kNterm);
  // The secondary delta is the mass of the whole N-terminal group, hydrogen included. The delta is
  // what remains without it: 43 - 1.007825 = 41.992175 monoisotopic and 43 - 1.00794 = 41.99206
  // average.
  acetyl.setSecondaryDelta(43.0, 43.0);
  EXPECT_NEAR(acetyl.getDelta(0), 41.992175, 1e-9);
  EXPECT_NEAR(acetyl.getDelta(1), 41.99206, 1e-9);
  EXPECT_EQ(lines(acetyl), (Lines{"Nterm:43.000000 43.0000"}));
  acetyl.setTertiaryDelta(50, 50);  // not a C-terminal type: nothing changes
  EXPECT_EQ(acetyl.getTertiaryDelta(0), 0.0);
  acetyl.setDelta(42.010565, 42.0367);
  EXPECT_NEAR(acetyl.getSecondaryDelta(0), 43.01839, 1e-9);

  vx_modification amide;
  amide.setModificationType(vx_modification::kCterm);
  amide.setSecondaryDelta(1, 1);  // not an N-terminal type
  EXPECT_EQ(amide.getDelta(0), 0.0);
  amide.setDelta(-0.984016, -0.9848);
  // A C-terminal group is OH, so oxygen and hydrogen are added to the delta: 15.99491 + 1.007825 -
  // 0.984016 = 16.018719, the first number of the Cterm line.
  EXPECT_NEAR(amide.getTertiaryDelta(0), 15.99491 + 1.007825 - 0.984016, 1e-9);
  EXPECT_EQ(lines(amide), (Lines{"Cterm:16.018719 16.0225"}));

  // Residues at a terminus: one line per residue with the group masses.
  vx_modification pyro;
  pyro.setModificationType(vx_modification::kResiduesNterm);
  pyro.addResidue('Q', 0, 0);
  pyro.addResidue('E', 0, 0);
  pyro.setDelta(-17.026549, -17.0305);
  // The lines come in residue order, E before Q, although Q was added first. Each carries the
  // group mass, -17.026549 + 1.007825 = -16.018724, and not the mass of the residue.
  EXPECT_EQ(lines(pyro), (Lines{"ResiduesNterm:E -16.018724 -16.0226", "ResiduesNterm:Q -16.018724 -16.0226"}));
  pyro.setSecondaryDelta(1.0, 1.0);
  EXPECT_NEAR(pyro.getDelta(0), 1.0 - 1.007825, 1e-12);
  EXPECT_EQ(lines(pyro), (Lines{"ResiduesNterm:E 1.000000 1.0000", "ResiduesNterm:Q 1.000000 1.0000"}));
  pyro.clearResidues();
  // With a terminal residue type the group mass goes when the residues go, unlike the delta of the
  // plain residue definition above, which outlives clearResidues().
  EXPECT_EQ(pyro.getSecondaryDelta(0), 0.0);
  EXPECT_TRUE(lines(pyro).empty());
}

TEST(Modification, TypeChangesKeepTheOtherLines) {
  vx_modification mod;
  mod.setTitle("Mod1 (K)");
  mod.setHidden(true);
  mod.addResidue('K', 0, 0);
  mod.setDelta(28.0313, 28.0532);
  // One flag for two losses: the missing second flag counts as required. In the lines the sense is
  // reversed, with 1 for a loss that is not required and 0 for one that is.
  mod.setNeutralLoss({45.0, 46.0}, {45.1, 46.1}, {false});
  mod.addIgnoreMass(126.1, 126.2);
  Lines before = lines(mod);
  EXPECT_EQ(before, (Lines{"Title:Mod1 (K)", "Hidden ", "Residues:K 156.126263 156.2255",
                           "NeutralLoss:45.000000 45.1000 1", "NeutralLoss:46.000000 46.1000 0",
                           "Ignore: 126.100000 126.2000"}));
  EXPECT_EQ(mod.getNeutralLossRequired(), (std::vector<bool>{false, true}));
  EXPECT_EQ(mod.getIgnoreMass(1, 0), 126.2);
  // The first argument picks monoisotopic or average and the second the entry; an entry beyond the
  // list reads as 0.0.
  EXPECT_EQ(mod.getIgnoreMass(0, 3), 0.0);

  mod.setModificationType(vx_modification::kResidues);
  EXPECT_EQ(lines(mod), before);
  // A real change of type drops the line of the old type, here "Residues:", and writes none for
  // the new one yet. The residue and the delta are kept, as the ResiduesCterm line at the end of
  // this test shows.
  mod.setModificationType(vx_modification::kResiduesCterm);
  EXPECT_EQ(lines(mod), (Lines{"Title:Mod1 (K)", "Hidden ", "NeutralLoss:45.000000 45.1000 1",
                               "NeutralLoss:46.000000 46.1000 0", "Ignore: 126.100000 126.2000"}));
  mod.setModificationType(42);  // no such type
  EXPECT_EQ(mod.getModificationType(), vx_modification::kResiduesCterm);

  mod.setHidden(false);
  // With no flags at all the loss counts as required, but its line has no third field. The field,
  // a 0, appears only when syncProperties() writes the lines anew.
  mod.setNeutralLoss({98.0}, {98.0}, {});
  mod.clearIgnoreMasses();
  mod.setPepNeutralLoss({1, 2}, {1.5, 2.5});
  mod.setReqPepNeutralLoss({3}, {3.5});
  EXPECT_EQ(lines(mod), (Lines{"Title:Mod1 (K)", "NeutralLoss:98.000000 98.0000", "PepNeutralLoss:1.000000 1.5000",
                               "PepNeutralLoss:2.000000 2.5000", "ReqPepNeutralLoss:3.000000 3.5000"}));
  EXPECT_EQ(mod.getNeutralLossRequired(), std::vector<bool>{true});
  EXPECT_EQ(mod.getPepNeutralLoss(1), (std::vector<double>{1.5, 2.5}));

  // The lines written again from the values.
  mod.removeAllProperties();
  // The order is now that of syncProperties() and not that of the setter calls: the type line
  // comes before the losses, and ReqPepNeutralLoss before PepNeutralLoss. The K line holds the
  // C-terminal group, 28.0313 + 17.002735 = 45.034035.
  mod.syncProperties();
  EXPECT_EQ(lines(mod), (Lines{"Title:Mod1 (K)", "ResiduesCterm:K 45.034035 45.0605",
                               "NeutralLoss:98.000000 98.0000 0", "ReqPepNeutralLoss:3.000000 3.5000",
                               "PepNeutralLoss:1.000000 1.5000", "PepNeutralLoss:2.000000 2.5000"}));
}

TEST(Modification, MassesFileOfTheOwner) {
  vx_masses_file heavy;
  heavy.setResidueMass('K', 136.109162, 136.1);
  // The definition keeps the address it is given, so the masses file has to outlive it and the
  // copies that share it. The heavy K then gives 136.109162 + 1 = 137.109162.
  vx_modification mod(&heavy);
  EXPECT_EQ(mod.getMassesFile(), &heavy);
  mod.addResidue('K', 0, 0);
  mod.setDelta(1, 1);
  EXPECT_NEAR(mod.getResidueModDelta(0, 'K'), 137.109162, 1e-9);

  // A copy refers to the same masses file; a definition of its own masses
  // passes them on to its copies.
  vx_modification copy(mod);
  EXPECT_EQ(copy.getMassesFile(), &heavy);
  copy.setMassesFileCopy(heavy);
  EXPECT_NE(copy.getMassesFile(), &heavy);
  vx_modification second;
  second = copy;
  EXPECT_EQ(second.getMassesFile(), copy.getMassesFile());
  EXPECT_EQ(second.getResidueModDelta(0, 'K'), mod.getResidueModDelta(0, 'K'));
  // Setting defaults also returns to the built-in masses: K reads 128.094963 again and no longer
  // 136.109162.
  second.setDefaults();
  EXPECT_EQ(second.getMassesFile()->getResidueMass(0, 'K'), 128.094963);
  // A null masses file is replaced by some other one, so getMassesFile() can still be dereferenced
  // afterwards.
  second.setMassesFile(nullptr);
  EXPECT_NE(second.getMassesFile(), nullptr);
}

}  // namespace
}  // namespace vendrax
