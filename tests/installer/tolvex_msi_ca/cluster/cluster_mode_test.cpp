/*
 * Runs cluster mode detection against a tolvex.dat in a scratch folder and reads back the two
 * session properties it works on. Configurations are derived from the project's sample, and SetUp
 * points TolvexConfigDir at the scratch folder before an action runs. The cases cover a readable
 * file, one that is absent or cannot be read, and a node list without a configuration.
 */
#include <regex>

#include "cluster_fixture.h"
#include "installer/tolvex_msi_ca/cluster/cluster_actions.h"

namespace {

namespace fs = std::filesystem;

class ClusterMode : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    session_.SetProperty(u"TolvexConfigDir", Wide(root_) + u"/");
  }
  // The project's sample configuration with its Cluster section's
  // "Enabled" line replaced.
  void WriteConfig(const std::string& enabledLine) {
    const std::string sample = Read(DATFILE_FIXTURE);
    // The pattern has to match the sample's tabs exactly, otherwise the text is written unchanged.
    // An empty enabledLine removes the line.
    Write(root_ / "tolvex.dat", std::regex_replace(sample, std::regex("Enabled\t\t0\n"), enabledLine));
  }
  std::string Mode() const { return Property(u"TOLVEX_USE_CLUSTER_MODE") + "/" + Property(u"TOLVEX_USE_CLUSTER_MODE_SET"); }
};

TEST_F(ClusterMode, OnlyEnabledOneSetsClusterMode) {
  const struct {
    std::string enabledLine;
    std::string mode;
  } cases[] = {
      {"Enabled\t\t1\n", "1/1"},
      {"Enabled\t\t0\n", "/1"},
      {"Enabled\t\t2\n", "/1"},
      {"", "/1"},
  };
  for (const auto& c : cases) {
    // Starting from "1" shows that the action clears the mode: "/1" means detection ran and found
    // no cluster mode.
    session_.SetProperty(u"TOLVEX_USE_CLUSTER_MODE", u"1");
    session_.SetProperty(u"TOLVEX_USE_CLUSTER_MODE_SET", u"");
    WriteConfig(c.enabledLine);
    EXPECT_EQ(cluster::DetectClusterMode(&session_), 0u) << Log();
    EXPECT_EQ(Mode(), c.mode) << c.enabledLine;
  }
  // Without a Cluster section.
  const std::string sample = Read(DATFILE_FIXTURE);
  // [^]*? also crosses line breaks and stops at the first "end" line, so the sections after
  // Cluster stay.
  Write(root_ / "tolvex.dat", std::regex_replace(sample, std::regex("\nCluster\n[^]*?\nend\n"), "\n"));
  session_.SetProperty(u"TOLVEX_USE_CLUSTER_MODE", u"1");
  EXPECT_EQ(cluster::DetectClusterMode(&session_), 0u);
  EXPECT_EQ(Mode(), "/1");
}

TEST_F(ClusterMode, AMissingOrUnreadableConfigurationTouchesNothing) {
  session_.SetProperty(u"TOLVEX_USE_CLUSTER_MODE", u"1");
  EXPECT_EQ(cluster::DetectClusterMode(&session_), 0u);
  EXPECT_EQ(Mode(), "1/");
  fs::create_directory(root_ / "tolvex.dat");  // there, but no file to read
  EXPECT_EQ(cluster::DetectClusterMode(&session_), 0u);
  EXPECT_EQ(Mode(), "1/");
  EXPECT_FALSE(session_.Log().empty());  // the configuration's errors are logged
}

TEST_F(ClusterMode, OnlyTheUiVariantReportsANodeList) {
  Write(root_ / "nodelist.txt", "Node 10.0.0.1:1,,1,Windows_NT,C:/a,\\\\10.0.0.1\\c$\r\n");
  EXPECT_EQ(cluster::DetectClusterMode(&session_), 0u);
  EXPECT_EQ(Property(u"TolvexClusterDefined"), "");
  EXPECT_EQ(cluster::DetectClusterModeUI(&session_), 0u);  // also without a configuration file
  EXPECT_EQ(Property(u"TolvexClusterDefined"), "1");
  EXPECT_EQ(Mode(), "/");
}

}  // namespace
