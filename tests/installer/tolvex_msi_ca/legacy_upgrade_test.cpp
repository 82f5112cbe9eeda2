/*
 * Tests how settings of an older installation are carried into the new one. The detection action
 * first judges the old version number, then derives web settings from the old URL and monitor
 * folder, and looks up the old IIS site if its name is known. Results come back as session
 * properties, so a test clears those that an earlier run may have left set. Only the site test
 * fills the metabase.
 */
#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

class LegacyUpgrade : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Bind("DetectLegacyUpgrade");
    Bind("SetNewLegacyPathProps");
    Set("TOLVEX_LEGACY_MONITOR_DIR", "C:\\Inetpub\\Tolvex\\bin\\");
    Set("TOLVEX_LEGACY_WEB_URL", "http://searchhost/tolvex/");
  }
};

TEST_F(LegacyUpgrade, VersionDecides) {
  EXPECT_EQ(Run("DetectLegacyUpgrade"), 0u);
  EXPECT_TRUE(Logged("No legacy version key found."));
  struct Case {
    const char* version;
    const char* upgrade;
  };
  for (const Case& c : {Case{"2.1.20", "1"}, Case{"2.1.21", ""}, Case{"1.9.3", "1"}, Case{"2.0.99.4", "1"},
                        Case{"2.2.0", ""}, Case{"3.0.0", ""}}) {
    Set("TOLVEX_LEGACY_UPGRADE", "");
    Set("TOLVEX_LEGACY_VERSION", c.version);
    EXPECT_EQ(Run("DetectLegacyUpgrade"), 0u) << c.version;
    EXPECT_EQ(Get("TOLVEX_LEGACY_UPGRADE"), c.upgrade) << c.version;
  }
  // Two parts are too few, while "2.x.1" below has enough parts but one that is not a number.
  Set("TOLVEX_LEGACY_VERSION", "2.1");
  EXPECT_EQ(Run("DetectLegacyUpgrade"), 1603u);
  EXPECT_TRUE(Logged("Legacy version string not recognised: 2.1"));
  Set("TOLVEX_LEGACY_VERSION", "2.x.1");
  EXPECT_EQ(Run("DetectLegacyUpgrade"), 1603u);
  EXPECT_TRUE(Logged("Conversion error"));
}

TEST_F(LegacyUpgrade, CarriesOverTheWebSettings) {
  Set("TOLVEX_LEGACY_VERSION", "2.1.3");
  struct Case {
    const char* url;
    const char* vdir;
    const char* host;
    const char* ssl;
  };
  // The last path segment becomes the virtual directory, so "/apps/tv" gives "tv", and a trailing
  // slash is ignored. The port stays with the host unless it is the scheme's default, as 443 is
  // for https.
  for (const Case& c : {Case{"http://searchhost/tolvex/", "tolvex", "searchhost", ""},
                        Case{"http://searchhost:8080/apps/tv", "tv", "searchhost:8080", ""},
                        Case{"https://searchhost:443/tolvex/", "tolvex", "searchhost", "1"},
                        Case{"https://searchhost:8443/", "", "searchhost:8443", "1"}}) {
    Set("TOLVEX_APACHE_WEB_USE_SSL", "");
    Set("TOLVEX_LEGACY_WEB_URL", c.url);
    ASSERT_EQ(Run("DetectLegacyUpgrade"), 0u) << c.url;
    EXPECT_EQ(Get("TOLVEX_IIS_WEB_VDIR") + "|" + Get("TOLVEX_APACHE_WEB_VDIR"), std::string(c.vdir) + "|" + c.vdir);
    EXPECT_EQ(Get("TOLVEX_APACHE_WEB_HOST"), c.host);
    EXPECT_EQ(Get("TOLVEX_APACHE_WEB_USE_SSL"), c.ssl);
  }
  // The parent of the old monitor folder: "bin" and both backslashes around it are dropped.
  EXPECT_EQ(Get("TOLVEX_WEB_ROOT_DIR"), "C:\\Inetpub\\Tolvex");
  Set("TOLVEX_LEGACY_WEB_URL", "http://searchhost");
  EXPECT_EQ(Run("DetectLegacyUpgrade"), 1603u);
  EXPECT_TRUE(Logged("Virtual directory missing from URL: http://searchhost"));
}

TEST_F(LegacyUpgrade, FindsTheOldWebSite) {
  Set("TOLVEX_LEGACY_VERSION", "2.1.3");
  Set("TOLVEX_LEGACY_WEB_SITE_NAME", "Search Site");
  Set("TOLVEX_IIS_WEB_SITE", "1");
  installer_model::Metabase& metabase = installer_model::Metabase::Instance();
  metabase.Add(u"IIS://localhost/w3svc", u"IIsWebService");
  metabase.Add(u"IIS://localhost/w3svc/1", u"IIsWebServer").Put(u"ServerComment", std::u16string(u"Default"));
  EXPECT_EQ(Run("DetectLegacyUpgrade"), 0u);
  // A site that is not found is only logged, and the site chosen before stays.
  EXPECT_EQ(Get("TOLVEX_IIS_WEB_SITE"), "1");
  EXPECT_TRUE(Logged("The IIS web site \"Search Site\" previously used by Tolvex does not appear to exist."));
  // The name matches regardless of case, and the result is the last part of the metabase path.
  metabase.Add(u"IIS://localhost/w3svc/7", u"IIsWebServer").Put(u"ServerComment", std::u16string(u"search site"));
  EXPECT_EQ(Run("DetectLegacyUpgrade"), 0u);
  EXPECT_EQ(Get("TOLVEX_IIS_WEB_SITE"), "7");

  // Unlike a missing site, a site list that cannot be read ends the action with an error.
  metabase.Add(u"IIS://localhost/w3svc", u"IIsComputer");
  EXPECT_EQ(Run("DetectLegacyUpgrade"), 1603u);
  EXPECT_TRUE(Logged("Unable to enumerate IIS web sites while looking for site \"Search Site\" to upgrade Tolvex."));
}

TEST_F(LegacyUpgrade, NewPathPropertiesLoseTheTrailingBackslash) {
  Set("TolvexBinDir", "C:\\Tolvex\\bin\\");
  Set("TolvexConfigDir", "C:\\Tolvex\\config");
  ASSERT_EQ(Run("SetNewLegacyPathProps"), 0u);
  EXPECT_EQ(Get("TolvexLegacyMonitorDirNew") + "|" + Get("TolvexLegacyConfigDirNew"), "C:\\Tolvex\\bin|C:\\Tolvex\\config");
}

}  // namespace
}  // namespace tolvex_ca_test
