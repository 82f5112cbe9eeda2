/*
 * Runs the IIS helper functions against a Metabase model that one shared instance holds. The
 * fixture refills that instance before each test and keeps COM initialised around the test body,
 * while the last test manages COM itself. Failures are turned into strings, so one comparison
 * covers the exception type, its text and its code. The codes appear as unsigned decimals of
 * HRESULT values.
 */
#include "installer/atl_utils/metabase.h"

#include <gtest/gtest.h>

#include "installer/atl_utils/com_runtime.h"
#include "installer/msiu/msi_error.h"
#include "installer/pal/exception.h"
#include "installer/pal/windows_error.h"

namespace {

using installer_model::Metabase;

// The error a call raises: "MSIError: text (code)", "ComError (code)" or
// "none".
template <typename Call> std::string Raised(Call call) {
  // An exception of another type is not caught here and fails the calling test.
  try {
    call();
  } catch (const msiu::MSIError& error) {
    const std::u16string& text = error.GetMessage();
    // Copying each UTF-16 unit into a char is right for ASCII text only, which is what the
    // expected messages hold. The cast to unsigned makes 0x80070057 print as 2147942487 and not as
    // a negative number.
    return "MSIError: " + std::string(text.begin(), text.end()) + " (" + std::to_string(static_cast<unsigned>(error.GetCode())) + ")";
  } catch (const installer_model::ComError& error) {
    return "ComError (" + std::to_string(static_cast<unsigned>(error.Error())) + ")";
  }
  return "none";
}

// Metabase::Instance() outlives a single test, so SetUp must call Reset() before adding nodes, or
// entries from an earlier test would remain.
class AtlMetabase : public ::testing::Test {
 protected:
  void SetUp() override {
    Metabase& metabase = Metabase::Instance();
    metabase.Reset();
    metabase.Add(u"IIS://localhost/w3svc", u"IIsWebService");
    auto site = metabase.Add(u"IIS://localhost/w3svc/1", u"IIsWebServer");
    site.Put(u"ServerComment", std::u16string(u"Default Web Site"));
    // The blanks around the address and the host are deliberate: reading the binding has to trim
    // each of the three colon-separated parts.
    site.Put(u"ServerBindings", std::vector<std::u16string>{u" 10.0.0.5 :8080: www.example.org "});
    site.Put(u"SecureBindings", std::vector<std::u16string>{u":443:"});
    // An empty entry comes first and the wanted one last, with blanks and an upper-case extension,
    // so the lookup must skip, trim and ignore case to find it.
    site.Put(u"ScriptMaps", std::vector<std::u16string>{u"", u".asp,C:\\asp.dll,5,GET", u" .PL , C:\\Perl\\perl.exe \"%s\" %s ,1"});
    auto other = metabase.Add(u"IIS://localhost/w3svc/2", u"IIsWebServer");
    other.Put(u"ServerComment", std::u16string(u"Intranet"));
    // This binding has two parts where three are needed, which makes site 2 the malformed case.
    // The site also has no SecureBindings and no ScriptMaps, for the missing-property cases.
    other.Put(u"ServerBindings", std::vector<std::u16string>{u"10.0.0.6:80"});
    metabase.Add(u"IIS://localhost/w3svc/Filters", u"IIsFilters");
    metabase.Add(u"IIS://localhost/w3svc/1/ROOT", u"IIsWebVirtualDir");
  }

  // As a member it is constructed before SetUp runs and destroyed after the test body, so the
  // calls in the body find COM initialised.
  atlutils::ComRuntime com_{installer_model::kCoInitApartmentThreaded};
};

TEST_F(AtlMetabase, BuildsPaths) {
  // Slashes on both sides of the joint collapse into one, and a missing slash is added. An empty
  // second part raises 0x80070057, the invalid argument code.
  EXPECT_EQ(atlutils::JoinADsPath(u"IIS://h/w3svc/", u"/1"), u"IIS://h/w3svc/1");
  EXPECT_EQ(atlutils::JoinADsPath(u"IIS://h/w3svc", u"1"), u"IIS://h/w3svc/1");
  EXPECT_EQ(Raised([] { atlutils::JoinADsPath(u"IIS://h", u""); }), "ComError (2147942487)");
  EXPECT_EQ(atlutils::MakeIISVirtualDirPath(u"1", u"", u"h"), u"IIS://h/w3svc/1/ROOT");
  EXPECT_EQ(atlutils::MakeIISVirtualDirPath(u"1", u"v", u"h"), u"IIS://h/w3svc/1/ROOT/v");
  EXPECT_EQ(Raised([] { atlutils::MakeIISServicePath(u"h/x"); }), "MSIError: IIS host name invalid: h/x (2147942487)");
}

TEST_F(AtlMetabase, ReadsWebSiteBindings) {
  std::u16string address, port, header;
  atlutils::GetWebSiteBinding(u"IIS://localhost/w3svc/1", address, port, header, false);
  EXPECT_EQ(address, u"10.0.0.5");
  EXPECT_EQ(port, u"8080");
  EXPECT_EQ(header, u"www.example.org");
  // The flag selects SecureBindings. Its value ":443:" has empty outer parts, so the address and
  // header left by the previous call must be cleared.
  atlutils::GetWebSiteBinding(u"IIS://localhost/w3svc/1", address, port, header, true);
  EXPECT_EQ(address, u"");
  EXPECT_EQ(port, u"443");
  EXPECT_EQ(header, u"");
  EXPECT_EQ(Raised([&] { atlutils::GetWebSiteBinding(u"IIS://localhost/w3svc/2", address, port, header, false); }),
            "MSIError: Malformed web server binding \"10.0.0.6:80\" for: IIS://localhost/w3svc/2 (2147942487)");
  // 2147504141 is 0x8000500D, the ADSI code for a property that is not found.
  EXPECT_EQ(Raised([&] { atlutils::GetWebSiteBinding(u"IIS://localhost/w3svc/2", address, port, header, true); }),
            "MSIError: Failed to get SecureBindings property for: IIS://localhost/w3svc/2 (2147504141)");
  EXPECT_EQ(Raised([&] { atlutils::GetWebSiteBinding(u"IIS://localhost/w3svc", address, port, header, false); }),
            "MSIError: Not a valid web site path: IIS://localhost/w3svc (2147942487)");
  // An unknown node gives 0x80070003, path not found, and an unknown host 0x80070035, network path
  // not found. Both come through as a plain ComError without added text.
  EXPECT_EQ(Raised([&] { atlutils::GetWebSiteBinding(u"IIS://localhost/w3svc/9", address, port, header, false); }),
            "ComError (2147942403)");
  EXPECT_EQ(Raised([&] { atlutils::GetWebSiteBinding(u"IIS://elsewhere/w3svc/1", address, port, header, false); }),
            "ComError (2147942453)");
}

TEST_F(AtlMetabase, FindsTheScriptMapOfAnExtensionIgnoringCase) {
  std::u16string executable = u"stale";
  atlutils::GetScriptMaps(executable, u"IIS://localhost/w3svc/1", u".pl");
  // Just the second comma-separated field is returned, with its outer blanks trimmed and its
  // quotes and %s arguments kept. An extension without a map then empties the string and raises
  // nothing.
  EXPECT_EQ(executable, u"C:\\Perl\\perl.exe \"%s\" %s");
  atlutils::GetScriptMaps(executable, u"IIS://localhost/w3svc/1", u".cgi");
  EXPECT_EQ(executable, u"");
  EXPECT_EQ(Raised([&] { atlutils::GetScriptMaps(executable, u"IIS://localhost/w3svc/2", u".pl"); }),
            "MSIError: Failed to get ScriptMaps property for: IIS://localhost/w3svc/2 (2147504141)");
}

TEST_F(AtlMetabase, WalksChildrenAndFindsWebSitesByDescription) {
  std::vector<atlutils::AdsObject> children;
  atlutils::GetChildObjects(u"IIS://localhost/w3svc", children);
  // The three are 1, 2 and Filters. The ROOT node below site 1 is a grandchild and is not counted.
  ASSERT_EQ(children.size(), 3u);
  std::u16string name;
  children[2].GetName(name);
  EXPECT_EQ(name, u"Filters");
  EXPECT_EQ(Raised([&] { atlutils::GetChildObjects(u"IIS://localhost/w3svc/9", children); }),
            "MSIError: Unable to enumerate IIS metabase container: IIS://localhost/w3svc/9 (2147942403)");
  // The description is compared without regard to case, and the result is the node name "2", not
  // the comment. A failed search clears the name.
  EXPECT_TRUE(atlutils::GetWebSites(u"IIS://localhost/w3svc", u"intranet", name));
  EXPECT_EQ(name, u"2");
  EXPECT_FALSE(atlutils::GetWebSites(u"IIS://localhost/w3svc", u"Nothing", name));
  EXPECT_EQ(name, u"");
  EXPECT_EQ(Raised([&] { atlutils::GetWebSites(u"IIS://localhost/w3svc/1", u"x", name); }),
            "MSIError: Not a valid web service path: IIS://localhost/w3svc/1 (2147942487)");
}

TEST_F(AtlMetabase, RegistersAndEnablesWebServiceExtensionFiles) {
  auto service = atlutils::GetADsObject(u"IIS://localhost/w3svc");
  atlutils::IISAddExtensionFile(service, u"C:\\Tolvex\\cgi\\nph-tolvex1.exe", u"Tolvex", u"Tolvex CGI", false, true);
  // Paths that differ only in case count as the same file, so the second registration fails with
  // 0x800700B7, already exists.
  EXPECT_EQ(Raised([&] { atlutils::IISAddExtensionFile(service, u"c:\\tolvex\\cgi\\NPH-TOLVEX1.EXE", u"Tolvex", u"", true, true); }),
            "MSIError: IISWebService::AddExtensionFile() failed for: c:\\tolvex\\cgi\\NPH-TOLVEX1.EXE (2147942583)");
  atlutils::IISEnableExtensionFile(service, u"C:\\Tolvex\\cgi\\nph-tolvex1.exe");
  EXPECT_TRUE(service.ExtensionFiles()->front().allowed);
  EXPECT_EQ(Raised([&] { atlutils::IISEnableExtensionFile(service, u"C:\\other.exe"); }),
            "MSIError: IISWebService::EnableExtensionFile() failed for: C:\\other.exe (2147942402)");
  // A web site node is not a web service, so the call fails with 0x80004002, no such interface.
  auto site = atlutils::GetADsObject(u"IIS://localhost/w3svc/1");
  EXPECT_EQ(Raised([&] { atlutils::IISEnableExtensionFile(site, u"x"); }),
            "MSIError: IISWebService::EnableExtensionFile() failed for: x (2147500034)");
}

TEST(AtlComRuntime, InitialisesOncePerThreadAndModel) {
  // This test uses no fixture, because the fixture's COM member would hide the uninitialised state
  // that 0x800401F0 reports.
  EXPECT_EQ(Raised([] { atlutils::GetADsObject(u"IIS://localhost/w3svc"); }), "ComError (2147746288)");
  {
    atlutils::ComRuntime apartment(installer_model::kCoInitApartmentThreaded);
    // A second runtime with the same model is accepted on the thread, while a different model
    // raises 0x80010106. COM counts as uninitialised once the block has destroyed both runtimes.
    atlutils::ComRuntime again(installer_model::kCoInitApartmentThreaded);
    EXPECT_TRUE(installer_model::ComIsInitialized());
    try {
      atlutils::ComRuntime other(installer_model::kCoInitMultiThreaded);
      FAIL() << "a second threading model was accepted";
    } catch (const PAL::WindowsError& error) {
      EXPECT_EQ(static_cast<unsigned>(error.GetCode()), 0x80010106u);
      EXPECT_STREQ(error.GetFile(), "runtime");
    }
  }
  EXPECT_FALSE(installer_model::ComIsInitialized());
  // An error's own description takes precedence; without one the text is derived from the code.
  EXPECT_EQ(atlutils::GetComErrorText(installer_model::ComError(PAL::kE_FAIL, u"Described")), u"Described");
  EXPECT_EQ(atlutils::GetComErrorText(installer_model::ComError(PAL::kE_FAIL)), u"Unspecified failure");
}

}  // namespace
