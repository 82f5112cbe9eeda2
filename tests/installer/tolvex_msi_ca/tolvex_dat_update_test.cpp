/*
 * Follows tolvex.dat through a fresh installation, an upgrade, a rollback and several failures.
 * The immediate action gathers paths, choices and flags into one string of eleven fields, which
 * the execute, commit and rollback steps all receive. The execute step builds the new file from a
 * template and merges in an existing one; commit keeps the old file as .bak, and rollback puts the
 * earlier state back. Tests either run the whole script or call single deferred steps with a
 * string they composed.
 */
#include "action_fixture.h"
#include "quorlib/config/vx_datfile.h"
#include "tests/support/build_paths.h"

namespace tolvex_ca_test {
namespace {

const std::string kUpdateData = test_support::sourceDir() + "/tests/config/data/update/";

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TolvexDatUpdate : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("UpdateTolvexDat", true);
    ::mkdir(folder_.file("config").c_str(), 0755);
    config_ = folder_.file("config/tolvex.dat");
    Set("TolvexConfigDir", folder_.file("config/"));
    session_.SetFilePath(u"not.tolvex.dat", W(kUpdateData + "not.tolvex.dat"));
    Set("TOLVEX_WEB_URL", "http://searchhost:8080/tolvex");
    Set("TOLVEX_WEB_ROOT_DIR", "/srv/tolvex/");
    Set("TOLVEX_SEQ_DB_DIR", "/srv/tolvex/sequence/");
    session_.AddFeature(u"ApacheWeb", {2, 3});
    // -1 means that no change is requested, so SwissProt counts as not being installed until a
    // test says otherwise.
    session_.AddFeature(u"SwissProt", {2, -1});
  }
  // Builds the expected data. The groups argument fills two fields and must contain one "|", which
  // brings the total to eleven; the seventh field is fixed at 0.
  std::string Fields(const std::string& flags, const std::string& groups, const std::string& cluster = "0",
                     const std::string& swissProt = "0") {
    return kUpdateData + "not.tolvex.dat|" + config_ + "|/srv/tolvex/|http://searchhost:8080/tolvex|" +
           "/srv/tolvex/sequence/|" + cluster + "|0|" + groups + "|" + flags + "|" + swissProt;
  }
  std::string config_;
};

TEST_F(TolvexDatUpdate, GathersTheElevenFields) {
  ASSERT_EQ(Run("UpdateTolvexDat"), 0u);
  EXPECT_EQ(Data("UpdateTolvexDatExec"), Fields("136", "www-data|root"));
  EXPECT_EQ(Data("UpdateTolvexDatRollback"), Data("UpdateTolvexDatCommit"));

  // An existing file, the cluster choice made, SwissProt installed, IIS.
  folder_.write("config/tolvex.dat", "x");
  Set("TOLVEX_USE_CLUSTER_MODE_SET", "1");
  Set("TOLVEX_USE_CLUSTER_MODE", "1");
  session_.AddFeature(u"SwissProt", {2, 3});
  session_.AddFeature(u"ApacheWeb", {2, 2});
  ASSERT_EQ(Run("UpdateTolvexDat"), 0u);
  std::string expected = Fields("255", "www-data|root", "1", "1");
  // With IIS in place of Apache the seventh field has to be 1, so it is patched here. The search
  // text is eight characters long, the same as its replacement.
  expected.replace(expected.find("|1|0|www"), 8, "|1|1|www");
  EXPECT_EQ(Data("UpdateTolvexDatExec"), expected);
}

TEST_F(TolvexDatUpdate, RefusesFoldersWithBlanksAndMissingProperties) {
  Set("TOLVEX_SEQ_DB_DIR", "/srv/my sequences/");
  EXPECT_EQ(Run("UpdateTolvexDat"), 1603u);
  EXPECT_TRUE(Logged("Path name may not contain spaces: /srv/my sequences/"));
  Set("TOLVEX_SEQ_DB_DIR", "");
  EXPECT_EQ(Run("UpdateTolvexDat"), 1603u);
  EXPECT_TRUE(Logged("Property \"TOLVEX_SEQ_DB_DIR\" does not exist"));
  // Both runs failed before any data was handed to the deferred step.
  EXPECT_EQ(Data("UpdateTolvexDatExec"), "");
}

TEST_F(TolvexDatUpdate, FreshInstallThenUpgrade) {
  // Replaces the fixture's "no change", so the SwissProt entry has to be activated.
  session_.AddFeature(u"SwissProt", {2, 3});
  ASSERT_EQ(Run("UpdateTolvexDat"), 0u);
  ASSERT_EQ(session_.RunScript(), 0u);
  EXPECT_TRUE(Logged("quorlib [3:0] -- "));
  {
    vendrax::vx_datfile written(config_, 0, nullptr);
    ASSERT_TRUE(written.isOk()) << written.lastErrorText();
    EXPECT_EQ(written.getTolvexOptions()->getNTIUserGroup(), "www-data");
    EXPECT_EQ(written.getTolvexOptions()->getNTMonitorGroup(), "root");
    EXPECT_TRUE(written.getTolvexOptions()->getForkForUnixApache());
    EXPECT_GE(written.getDatabases()->findDatabase("SwissProt", false), 0);  // activated
  }
  // A fresh installation had no earlier file, so not even a backup may remain.
  for (const char* left : {".tmp", ".bak", ".new"})
    EXPECT_FALSE(std::ifstream(config_ + left).good()) << left;

  // Upgrade of a site's older file: merged, the groups left alone, the old
  // file kept as backup after commit.
  const std::string old = ReadFile(kUpdateData + "tolvex.dat");
  folder_.write("config/tolvex.dat", old);
  // The new session has lost its properties and bindings, hence the second SetUp. The folder is
  // not part of the session, so the file just written is still there.
  session_ = installer_model::Session();  // the next installation
  SetUp();
  ASSERT_EQ(Run("UpdateTolvexDat"), 0u);
  // The inputs are those of the 136 case except that a tolvex.dat now exists, which changes the
  // flags.
  EXPECT_EQ(Data("UpdateTolvexDatExec"), Fields("243", "www-data|root"));
  ASSERT_EQ(session_.RunScript(), 0u);
  EXPECT_EQ(ReadFile(config_ + ".bak"), old);
  const std::string merged = ReadFile(config_);
  EXPECT_NE(merged.find("SiteSpecificKey\tkept as it is"), std::string::npos);
  EXPECT_NE(merged.find("AUTO,5,10,20"), std::string::npos);
  // The gathered data does name this group, but the merge must not bring it into the site's file.
  EXPECT_EQ(merged.find("www-data"), std::string::npos);
  EXPECT_FALSE(std::ifstream(config_ + ".tmp").good());
}

TEST_F(TolvexDatUpdate, RollbackRestoresExactlyWhatWasThere) {
  const std::string data = Fields("243", "www-data|root");
  folder_.write("config/tolvex.dat", ReadFile(kUpdateData + "tolvex.dat"));
  // Only the execute step runs, without a commit, so the old file can still be restored.
  ASSERT_EQ(RunDeferred("UpdateTolvexDat", data, ActionKind::kExec), 0u);
  EXPECT_NE(ReadFile(config_), ReadFile(kUpdateData + "tolvex.dat"));
  ASSERT_EQ(RunDeferred("UpdateTolvexDat", data, ActionKind::kRollback), 0u);
  EXPECT_EQ(ReadFile(config_), ReadFile(kUpdateData + "tolvex.dat"));

  // A file this installation made is removed again.
  std::remove(config_.c_str());
  ASSERT_EQ(RunDeferred("UpdateTolvexDat", Fields("136", "www-data|root"), ActionKind::kExec), 0u);
  // The same data string restored a file above and removes one here, so the rollback goes by what
  // is on disk and not by the flags.
  ASSERT_EQ(RunDeferred("UpdateTolvexDat", data, ActionKind::kRollback), 0u);
  EXPECT_FALSE(std::ifstream(config_).good());
}

TEST_F(TolvexDatUpdate, DeferredFailures) {
  // No SwissProt entry to activate: a template without one.
  const std::string bare = folder_.write("bare.dat", "Databases\nend\n\nCluster\nSubClusterSet\t0 1\nend\n");
  // The last field, 1, asks for SwissProt to be activated, which this template cannot satisfy.
  std::string data = Fields("136", "www-data|root", "0", "1");
  // Swaps only the first field, the template path, up to the first "|".
  data.replace(0, data.find('|'), bare);
  EXPECT_EQ(RunDeferred("UpdateTolvexDat", data, ActionKind::kExec), 1603u);
  EXPECT_TRUE(Logged("Can't locate SwissProt entry in tolvex.dat"));

  // A template that cannot be read.
  data.replace(0, data.find('|'), folder_.file("missing.dat"));
  EXPECT_EQ(RunDeferred("UpdateTolvexDat", data, ActionKind::kExec), 1603u);
  EXPECT_TRUE(Logged("Can't create new tolvex.dat: "));

  // Twelve fields and ten fields: the count must be exactly eleven.
  for (const std::string& wrong : {Fields("136", "a|b") + "|1", std::string("a|b|c|d|e|f|g|h|i|j")}) {
    EXPECT_EQ(RunDeferred("UpdateTolvexDat", wrong, ActionKind::kExec), 1603u);
    EXPECT_TRUE(Logged("Missing or incomplete CA data"));
  }
  // The count is right here, but the cluster field holds a word instead of a number.
  std::string notFlag = Fields("136", "www-data|root", "yes");
  EXPECT_EQ(RunDeferred("UpdateTolvexDat", notFlag, ActionKind::kExec), 1603u);
  EXPECT_TRUE(Logged("Conversion error"));
}

}  // namespace
}  // namespace tolvex_ca_test
