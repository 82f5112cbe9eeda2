/*
 * Tests the IIS actions against an in-memory metabase instead of a real server. The check action
 * reads a site's bindings and script maps and derives the product's web address; the configuration
 * action sets the CGI time-out and the web service extensions of the virtual directory. The
 * fixture keeps handles to the metabase objects, so a Put through one of them is seen by the next
 * action run. Adding an object at a path already in use takes the old one's place, which a test
 * uses to swap in an unsuitable service.
 */
#include "action_fixture.h"

namespace tolvex_ca_test {
namespace {

using installer_model::Metabase;

class IisTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    Metabase& metabase = Metabase::Instance();
    service_ = metabase.Add(u"IIS://localhost/w3svc", u"IIsWebService");
    site_ = metabase.Add(u"IIS://localhost/w3svc/1", u"IIsWebServer");
    site_.Put(u"ServerBindings", std::vector<std::u16string>{u":80:"});
    site_.Put(u"SecureBindings", std::vector<std::u16string>{u"10.0.0.5:443:"});
    root_ = metabase.Add(u"IIS://localhost/w3svc/1/ROOT", u"IIsWebVirtualDir");
    // Upper case and the blank after the comma are deliberate: the check must still recognise this
    // as the Perl mapping.
    root_.Put(u"ScriptMaps", std::vector<std::u16string>{u".asp,asp.dll,5", u".PL, C:\\Perl\\bin\\perl.exe,5"});
    vdir_ = metabase.Add(u"IIS://localhost/w3svc/1/ROOT/tolvex", u"IIsWebVirtualDir");
    // The configuration action looks for the Perl mapping here, while the check looks at the
    // site's root.
    vdir_.Put(u"ScriptMaps", std::vector<std::u16string>{u".pl,C:\\Perl\\bin\\perl.exe,5"});
  }
  installer_model::AdsObject service_, site_, root_, vdir_;
};

class IisCheck : public IisTest {
 protected:
  void SetUp() override {
    IisTest::SetUp();
    Bind("CheckIISConfig");
    Bind("CheckIISConfigUI");
    // The pair is the present and the requested installer state, 2 for absent and 3 for installed
    // locally, so the feature is about to be installed.
    session_.AddFeature(u"IISWeb", {2, 3});
    Set("TOLVEX_IIS_WEB_SITE", "1");
    Set("TOLVEX_IIS_WEB_VDIR", "tolvex");
    Set("DNSComputerNameFQ", "search.example.org");
  }
};

TEST_F(IisCheck, DerivesTheWebAddressFromTheBinding) {
  struct Case {
    const char16_t* binding;
    const char* ssl;
    const char* url;
  };
  // A binding reads address:port:host. The host name wins over the address, and with neither the
  // computer's DNS name is used, as for ":80:". The port appears in the URL only when it is not
  // the default for the scheme, so 8080 stays while 80 and, with SSL, 443 are dropped.
  for (const Case& c : {Case{u":80:", "", "http://search.example.org/tolvex"},
                        Case{u"10.0.0.5:8080:", "", "http://10.0.0.5:8080/tolvex"},
                        Case{u"10.0.0.5:80:www.example.org", "", "http://www.example.org/tolvex"},
                        Case{u"10.0.0.5:443:", "1", "https://10.0.0.5/tolvex"}}) {
    // An empty ssl string starts with the terminating zero and so selects the plain bindings.
    site_.Put(*c.ssl ? u"SecureBindings" : u"ServerBindings", std::vector<std::u16string>{c.binding});
    Set("TOLVEX_IIS_WEB_USE_SSL", c.ssl);
    EXPECT_EQ(Run("CheckIISConfig"), 0u) << N(c.binding);
    EXPECT_EQ(Get("TOLVEX_WEB_URL"), c.url);
  }
  EXPECT_EQ(Get("TOLVEX_IIS_WEB_IPADDR") + "|" + Get("TOLVEX_IIS_WEB_PORT") + "|" + Get("TOLVEX_IIS_WEB_VHOST"),
            "10.0.0.5|443|");

  // The dialog's check sets no binding properties; a removed feature keeps
  // the address.
  Set("TOLVEX_IIS_WEB_IPADDR", "");
  session_.AddFeature(u"IISWeb", {3, 2});
  Set("TOLVEX_IIS_WEB_USE_SSL", "");
  EXPECT_EQ(Run("CheckIISConfigUI"), 0u);
  // The joined string is empty only if both properties are.
  EXPECT_EQ(Get("_InvalidIISConfig") + Get("TOLVEX_IIS_WEB_IPADDR"), "");
  EXPECT_EQ(Get("TOLVEX_WEB_URL"), "https://10.0.0.5/tolvex");
}

TEST_F(IisCheck, RejectsSitesThatCannotServeTheProduct) {
  // The dialog variant returns 0 even for a bad configuration and reports through the two
  // properties, whereas CheckIISConfig fails with 1603.
  const auto ui = [this] {
    EXPECT_EQ(Run("CheckIISConfigUI"), 0u);
    return Get("_InvalidIISConfig") + ":" + Get("_NotifyUserDlgText");
  };
  // The virtual directory still maps .pl, so the message shows that the root's map is the one that
  // counts.
  root_.Put(u"ScriptMaps", std::vector<std::u16string>{u".asp,asp.dll,5"});
  EXPECT_EQ(ui(), "1:There doesn't appear to be a Perl mapping in the IIS server. You may need to repair or reinstall "
                  "ActiveState Perl.");
  // "80" has no colons and is no valid binding. The Perl mapping is still missing as well, yet the
  // binding error is reported, so bindings are checked first. 0x80070057 is E_INVALIDARG.
  site_.Put(u"ServerBindings", std::vector<std::u16string>{u"80"});
  EXPECT_EQ(ui(), "1:The selected IIS web site is not accessible. Try choosing another one.  Error code: 0x80070057");
  EXPECT_EQ(Run("CheckIISConfig"), 1603u);
  // An empty property counts as one that does not exist.
  Set("TOLVEX_IIS_WEB_SITE", "");
  EXPECT_EQ(ui(), "1:The local IIS web site for Tolvex must be specified.");
  EXPECT_EQ(Run("CheckIISConfig"), 1603u);
  EXPECT_TRUE(Logged("Property \"TOLVEX_IIS_WEB_SITE\" does not exist"));
}

class IisConfig : public IisTest {
 protected:
  void SetUp() override {
    IisTest::SetUp();
    Bind("TolvexIISConfig");
    session_.BindCustomAction(u"TolvexIISConfigExec", ActionKind::kExec, Library().Action("_TolvexIISConfigDeferred@4"));
    session_.AddComponent(u"TolvexWebSiteIIS", {2, 3});
    Set("TOLVEX_IIS_WEB_SITE", "1");
    Set("TOLVEX_IIS_WEB_VDIR", "tolvex");
    Set("IISVersion", "600");
    Set("TolvexCGIDir", "C:\\Tolvex\\cgi\\");
    Set("TolvexXCGIDir", "C:\\Tolvex\\x-cgi\\");
    service_.Put(u"WebSvcExtRestrictionList", std::vector<std::u16string>{u"0,*.exe"});
    // The values are path, allowed, group, deletable and description. Perl starts out not allowed,
    // so the test can see the action enable it.
    service_.AddExtensionFile({u"C:\\Perl\\bin\\perl.exe", false, u"Perl", true, u"Perl CGI"});
    // A record from an earlier installation in the product's own group; it has to vanish on
    // configuration as well as on removal.
    service_.AddExtensionFile({u"C:\\Tolvex\\x-cgi\\vx-daemonget.exe", true, u"TolvexXCGI", false, u"old"});
  }
  std::vector<std::string> Extensions() const {
    std::vector<std::string> files;
    for (const auto& file : *service_.ExtensionFiles())
      files.push_back(N(file.path) + (file.allowed ? " allowed" : "") + (file.deletable ? " deletable" : ""));
    return files;
  }
  // Gives -1 when no integer time-out is set, which keeps "never set" apart from real values.
  int Timeout() const {
    installer_model::AdsValue value;
    vdir_.Get(u"CGITimeout", value);
    return std::holds_alternative<int>(value) ? std::get<int>(value) : -1;
  }
};

TEST_F(IisConfig, ConfiguresTimeoutAndExtensions) {
  ASSERT_EQ(Run("TolvexIISConfig"), 0u);
  // The leading 0 means configure; removal sends 1 instead.
  EXPECT_EQ(Data("TolvexIISConfigExec"),
            "0|600|IIS://localhost/w3svc/1/ROOT/tolvex|C:\\Tolvex\\cgi\\|C:\\Tolvex\\x-cgi\\");
  // Set after the data was gathered, so the deferred half must read the current value itself. 300
  // is below 86400, the seconds of one day, and is raised to it.
  vdir_.Put(u"CGITimeout", 300);
  ASSERT_EQ(session_.RunScript(), 0u);
  EXPECT_EQ(Timeout(), 86400);
  EXPECT_TRUE(Logged("Replacing previous CGITimeout value: 300"));
  // Foreign records keep their place at the front; the product's own are added behind them, three
  // for cgi and five for x-cgi.
  const std::vector<std::string> expected = {
      "C:\\Perl\\bin\\perl.exe allowed deletable", "C:\\Tolvex\\cgi\\htsearch.exe allowed",
      "C:\\Tolvex\\cgi\\vx-geterror.exe allowed",  "C:\\Tolvex\\cgi\\nph-tolvex.exe allowed",
      "C:\\Tolvex\\x-cgi\\vx-config.exe allowed",  "C:\\Tolvex\\x-cgi\\vx-getseq.exe allowed",
      "C:\\Tolvex\\x-cgi\\vx-gettaxonomy.exe allowed", "C:\\Tolvex\\x-cgi\\vx-review.exe allowed",
      "C:\\Tolvex\\x-cgi\\vx-status.exe allowed"};
  EXPECT_EQ(Extensions(), expected);
  EXPECT_EQ((*service_.ExtensionFiles())[1].groupId, u"TolvexCGI");
  EXPECT_EQ((*service_.ExtensionFiles())[8].description, u"Tolvex X-CGI");

  // A longer time-out stays; a missing one is set.
  vdir_.Put(u"CGITimeout", 90000);
  EXPECT_EQ(RunDeferred("TolvexIISConfig", Data("TolvexIISConfigExec"), ActionKind::kExec), 0u);
  EXPECT_EQ(Timeout(), 90000);
  // The handle moves to a directory without a time-out, so Timeout() now reads that one.
  vdir_ = Metabase::Instance().Add(u"IIS://localhost/w3svc/1/ROOT/other", u"IIsWebVirtualDir");
  EXPECT_EQ(RunDeferred("TolvexIISConfig", "0|500|IIS://localhost/w3svc/1/ROOT/other|a\\|b\\", ActionKind::kExec), 0u);
  EXPECT_EQ(Timeout(), 86400);
  EXPECT_TRUE(Logged("No \"WebSvcExtRestrictionList\" property found - not configuring any IIS service extensions."));
  EXPECT_TRUE(Logged("The Perl CGI web service extension") == false);
}

TEST_F(IisConfig, RemovalDeletesTheRecordsOnly) {
  session_.AddComponent(u"TolvexWebSiteIIS", {3, 2});
  ASSERT_EQ(Run("TolvexIISConfig"), 0u);
  ASSERT_EQ(Data("TolvexIISConfigExec").substr(0, 2), "1|");
  ASSERT_EQ(session_.RunScript(), 0u);
  // Perl's record survives and stays not allowed, because removal does not touch it.
  EXPECT_EQ(Extensions(), std::vector<std::string>{"C:\\Perl\\bin\\perl.exe deletable"});
  EXPECT_EQ(Timeout(), -1);
  EXPECT_TRUE(Logged("Removing IIS web service extensions."));
}

TEST_F(IisConfig, FailuresAreWarnings) {
  // No Perl mapping at the virtual directory: only a warning.
  const std::string data = "0|600|IIS://localhost/w3svc/1/ROOT/tolvex|C:\\Tolvex\\cgi\\|C:\\Tolvex\\x-cgi\\";
  // The root still has its Perl mapping, but it does not stand in for the directory's own.
  vdir_.Put(u"ScriptMaps", std::vector<std::u16string>{});
  ASSERT_EQ(RunDeferred("TolvexIISConfig", data, ActionKind::kExec), 0u);
  EXPECT_TRUE(Logged("No Perl CGI script mapping found at: IIS://localhost/w3svc/1/ROOT/tolvex"));
  EXPECT_TRUE(Logged("The Perl CGI web service extension in IIS could not be enabled."));
  // Perl's record plus the eight of the product.
  EXPECT_EQ(Extensions().size(), 9u);  // the extensions are registered all the same

  // A web service object that lacks the extension interface.
  Metabase::Instance().Add(u"IIS://localhost/w3svc", u"IIsComputer");
  ASSERT_EQ(RunDeferred("TolvexIISConfig", data, ActionKind::kExec), 0u);
  EXPECT_TRUE(Logged("Interface IISWebService not available"));
  EXPECT_TRUE(Logged("Unable to probe and/or configure web service extensions for Tolvex in IIS."));
  EXPECT_TRUE(Logged("Unable to configure the CGI timeout value for Tolvex in IIS.") == false);
}

TEST_F(IisConfig, WrongDataFails) {
  EXPECT_EQ(RunDeferred("TolvexIISConfig", "0|600|x|y", ActionKind::kExec), 1603u);
  EXPECT_TRUE(Logged("Missing or incomplete CA data"));
  // The field count is right this time, but "maybe" is not a number.
  EXPECT_EQ(RunDeferred("TolvexIISConfig", "maybe|600|x|y|z", ActionKind::kExec), 1603u);
}

}  // namespace
}  // namespace tolvex_ca_test
