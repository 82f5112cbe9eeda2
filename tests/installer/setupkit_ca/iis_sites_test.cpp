/*
 * Checks how the installer actions read the IIS version from the registry and the web sites from
 * the metabase. Both stores are in-process models that the tests fill before running an action;
 * results are then read from session properties, the ComboBox table and the log.
 */
#include "installer/model/metabase.h"
#include "installer/model/registry.h"
#include "setupkit_fixture.h"

namespace {

using installer_model::Metabase;
using installer_model::Registry;

class IisSites : public SetupKit {
 protected:
  // Both stores are shared instances that outlive a test, so keys left by an earlier one would
  // make IIS or its sites seem present.
  void SetUp() override {
    Registry::Instance().Reset();
    Metabase::Instance().Reset();
  }
};

// The version is the major number followed by the minor in two digits: 6 and 0 give "600", 5 and 1
// give "501". If either is missing the action still succeeds and leaves the property empty.
TEST_F(IisSites, VersionComesFromTheInetStpKey) {
  const std::u16string key = u"SOFTWARE\\Microsoft\\InetStp";
  EXPECT_EQ(Run("GetIISVersion"), 0u);
  EXPECT_EQ(Property(u"IISVersion"), "");
  EXPECT_NE(Log().find("GetIISVersion:  Failed to query \"InetStp\" key - assuming IIS not present. (0x2)"),
            std::string::npos);

  Registry::Instance().SetNumber(key, u"MajorVersion", 6);
  EXPECT_EQ(Run("GetIISVersion"), 0u);  // no minor version
  EXPECT_EQ(Property(u"IISVersion"), "");

  Registry::Instance().SetNumber(key, u"MinorVersion", 0);
  EXPECT_EQ(Run("GetIISVersion"), 0u);
  EXPECT_EQ(Property(u"IISVersion"), "600");
  Registry::Instance().SetNumber(key, u"MajorVersion", 5);
  Registry::Instance().SetNumber(key, u"MinorVersion", 1);
  EXPECT_EQ(Run("GetIISVersion"), 0u);
  EXPECT_EQ(Property(u"IISVersion"), "501");
}

// The expected rows show that Order follows the position among the service's children, with
// Filters counted, so site 2 gets order 3. An empty comment yields a made-up name, the trailing
// semicolon adds no row, and within a site the properties come in reverse of their listed order.
TEST_F(IisSites, WebSitesFillEveryNamedComboBox) {
  Metabase& metabase = Metabase::Instance();
  metabase.Add(u"IIS://localhost/w3svc", u"IIsWebService");
  metabase.Add(u"IIS://localhost/w3svc/1", u"IIsWebServer").Put(u"ServerComment", std::u16string(u"Default Web Site"));
  metabase.Add(u"IIS://localhost/w3svc/Filters", u"IIsFilters");
  metabase.Add(u"IIS://localhost/w3svc/2", u"IIsWebServer").Put(u"ServerComment", std::u16string());
  session_.AddTable(u"ComboBox", {u"Property", u"Order", u"Value", u"Text"}, 2);
  session_.SetProperty(u"IISWebSiteComboProperties", u"WEBSITE_B; WEBSITE_A;");

  ASSERT_EQ(Run("PopulateIISWebSiteCombo"), 0u) << Log();
  std::vector<std::string> rows;
  for (const auto& row : session_.FindTable(u"ComboBox")->rows) {
    // Flattens a row to one string, including whether it is temporary, so that a mismatch prints
    // readably.
    std::string text;
    for (const auto& value : row.values)
      text += (std::holds_alternative<int>(value) ? std::to_string(std::get<int>(value))
                                                  : PAL::ToNarrow(std::get<std::u16string>(value))) + "|";
    rows.push_back(text + (row.temporary ? "temporary" : "kept"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "WEBSITE_A|1|1|Default Web Site|temporary", "WEBSITE_B|1|1|Default Web Site|temporary",
                      "WEBSITE_A|3|2|Unknown site #2|temporary", "WEBSITE_B|3|2|Unknown site #2|temporary"}));
  EXPECT_NE(Log().find("Adding \"Unknown site #2\" entry for \"WEBSITE_A\""), std::string::npos);
}

TEST_F(IisSites, ComboFillFailsWithoutItsPropertyWebServiceOrSiteDescription) {
  session_.AddTable(u"ComboBox", {u"Property", u"Order", u"Value", u"Text"}, 2);
  EXPECT_EQ(Run("PopulateIISWebSiteCombo"), 1603u);
  session_.SetProperty(u"IISWebSiteComboProperties", u"WEBSITE");
  EXPECT_EQ(Run("PopulateIISWebSiteCombo"), 1603u);  // no web service to enumerate
  // This site has no ServerComment at all, which is an error, unlike the empty comment that gets a
  // substitute name.
  Metabase::Instance().Add(u"IIS://localhost/w3svc/3", u"IIsWebServer");
  EXPECT_EQ(Run("PopulateIISWebSiteCombo"), 1603u);
  EXPECT_NE(Log().find("Failed to get ServerComment property for: IIS://localhost/w3svc/3  (0x8000500d)"),
            std::string::npos);
  EXPECT_TRUE(session_.FindTable(u"ComboBox")->rows.empty());
}

}  // namespace
