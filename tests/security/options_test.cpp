#include <gtest/gtest.h>

#include <string>

#include "quorlib/security/security_xml.h"
#include "quorlib/security/vx_security_options.h"
#include "tests/security/security_fixture.h"

using namespace vendrax;
using security_test::contains;
using security_test::readFile;
using security_test::writeFile;

namespace {

std::string optionsFile(const std::string& inner) {
  return std::string("<?xml version=\"1.0\"?>\n<tss:security_options xmlns:tss=\"") + kSecurityNamespace +
         "\" majorVersion=\"1\" minorVersion=\"0\">" + inner + "</tss:security_options>\n";
}

void expectBuiltIn(const vx_security_options& o, bool enabled) {
  EXPECT_EQ(o.isSecurityEnabled(), enabled);
  EXPECT_EQ(o.getSessionTimeout(), 21600);
  EXPECT_EQ(o.getDefaultPasswordExpiryTime(), 365);
  EXPECT_EQ(o.getMinimumPasswordLength(), 5);
  EXPECT_FALSE(o.getUseSessionCookies());
  EXPECT_FALSE(o.getVerifySessionIPAddress());
  EXPECT_EQ(o.getLogLevel(), 3);
  EXPECT_EQ(o.getLogFileName(), "../logs/security.log");
  EXPECT_EQ(o.getCorvaneAppServerURL(), "http://localhost:8080/lanthe");
  EXPECT_EQ(o.getCorvaneDatabaseName(), "corvane");
  EXPECT_EQ(o.getCorvaneOracleServerName(), "corvane");
}

}  // namespace

class SecurityOptions : public security_test::Installation {
 protected:
  std::string file() const { return config("security_options.xml"); }
};

TEST_F(SecurityOptions, NoFileAndTheShippedFileGiveTheBuiltInValues) {
  vx_security_options none;
  expectBuiltIn(none, false);
  EXPECT_EQ(none.getErrorHandler()->countErrors(), 0);

  writeFile(file(), security_test::shipped("security_options.xml"));
  vx_security_options shipped;
  expectBuiltIn(shipped, false);
  EXPECT_EQ(shipped.getErrorHandler()->countErrors(), 0) << shipped.lastErrorText();
}

// Only a file that is not there at all leaves security off. A name that is
// there but cannot be read is a fault that names the file and why, and
// security stays on.
TEST_F(SecurityOptions, AFileThatIsThereButCannotBeReadKeepsSecurityOn) {
  for (const auto& name : security_test::kUnreadableNames) {
    SCOPED_TRACE(name.what);
    security_test::makeUnreadable(file(), name);
    const vx_security_options options;
    EXPECT_TRUE(options.isSecurityEnabled());
    EXPECT_FALSE(options.isOk());
    EXPECT_TRUE(contains(options.describeFaults(),
                         "security_options.xml: cannot open the file: " + std::string(name.reason)))
        << options.describeFaults();
  }
}

TEST_F(SecurityOptions, SettersRangesAndTheWrittenFile) {
  vx_security_options o;
  EXPECT_FALSE(o.setSessionTimeout(59));
  EXPECT_FALSE(o.setSessionTimeout(31449601));
  EXPECT_FALSE(o.setLogLevel(0));
  EXPECT_FALSE(o.setLogLevel(7));
  EXPECT_FALSE(security_test::modeOf(file()));  // nothing written
  EXPECT_EQ(o.getSessionTimeout(), 21600);
  EXPECT_EQ(o.getLogLevel(), 3);

  o.setLogFileName("../logs/other.log");
  ASSERT_TRUE(o.setSessionTimeout(60)) << o.lastErrorText();
  EXPECT_EQ(vx_security_options().getLogFileName(), "../logs/other.log");
  o.setLogFileName("../logs/later.log");
  EXPECT_TRUE(o.setSessionTimeout(31449600));
  EXPECT_TRUE(o.setLogLevel(1));
  EXPECT_TRUE(o.setLogLevel(6));
  o.setLogFileName("../logs/unsaved.log");
  EXPECT_TRUE(o.setSecurityEnabled(true));
  EXPECT_TRUE(o.setCorvaneAppServerURL("https://lims.example.org:8443/lanthe"));
  o.setLogFileName("../logs/later.log");
  EXPECT_TRUE(o.setVerifySessionIPAddress(true));

  vx_security_options back;
  EXPECT_TRUE(back.isSecurityEnabled());
  EXPECT_EQ(back.getSessionTimeout(), 31449600);
  EXPECT_EQ(back.getLogLevel(), 6);
  EXPECT_EQ(back.getLogFileName(), "../logs/later.log");
  EXPECT_TRUE(back.getVerifySessionIPAddress());
  EXPECT_EQ(back.getCorvaneAppServerURL(), "https://lims.example.org:8443/lanthe");
  EXPECT_EQ(security_test::modeOf(file()), 0640u);

  // All eleven elements, in the file's order.
  const std::string text = readFile(file());
  std::size_t at = 0;
  for (const char* e : {"securityEnabled>true", "sessionTimeout>31449600", "defaultPasswordExpiryTime>365",
                        "minimumPasswordLength>5", "useSessionCookies>false", "verifySessionIPAddress>true",
                        "corvaneAppServerURL>https", "corvaneDatabaseName>corvane",
                        "corvaneOracleServerName>corvane", "logLevel>6", "logFileName>../logs/later.log"}) {
    std::size_t next = text.find(std::string("<tss:") + e, at);
    ASSERT_NE(next, std::string::npos) << e << "\n" << text;
    at = next;
  }
}

TEST_F(SecurityOptions, ValuesAsReadWithoutRanges) {
  writeFile(file(), optionsFile("<tss:options><tss:securityEnabled>1</tss:securityEnabled>"
                                "<tss:sessionTimeout>10</tss:sessionTimeout><tss:defaultPasswordExpiryTime>0"
                                "</tss:defaultPasswordExpiryTime><tss:minimumPasswordLength>8</tss:minimumPasswordLength>"
                                "<tss:useSessionCookies>YES</tss:useSessionCookies><tss:verifySessionIPAddress>no"
                                "</tss:verifySessionIPAddress><tss:corvaneAppServerURL>http://c/l</tss:corvaneAppServerURL>"
                                "<tss:corvaneDatabaseName>db</tss:corvaneDatabaseName><tss:corvaneOracleServerName>ora"
                                "</tss:corvaneOracleServerName><tss:logLevel>9</tss:logLevel><tss:logFileName>x.log"
                                "</tss:logFileName></tss:options>"));
  vx_security_options o;
  EXPECT_EQ(o.getErrorHandler()->countErrors(), 0) << o.lastErrorText();
  EXPECT_TRUE(o.isSecurityEnabled());
  EXPECT_EQ(o.getSessionTimeout(), 10);
  EXPECT_EQ(o.getDefaultPasswordExpiryTime(), 0);
  EXPECT_EQ(o.getMinimumPasswordLength(), 8);
  EXPECT_TRUE(o.getUseSessionCookies());
  EXPECT_FALSE(o.getVerifySessionIPAddress());
  EXPECT_EQ(o.getCorvaneAppServerURL(), "http://c/l");
  EXPECT_EQ(o.getCorvaneDatabaseName(), "db");
  EXPECT_EQ(o.getCorvaneOracleServerName(), "ora");
  EXPECT_EQ(o.getLogLevel(), 9);
  EXPECT_EQ(o.getLogFileName(), "x.log");
}

TEST_F(SecurityOptions, DamagedFilesNeverTurnSecurityOff) {
  // Missing elements keep their built-in values; a missing switch means on.
  writeFile(file(), optionsFile("<tss:options><tss:sessionTimeout>100</tss:sessionTimeout></tss:options>"));
  vx_security_options partial;
  EXPECT_TRUE(partial.isSecurityEnabled());
  EXPECT_EQ(partial.getSessionTimeout(), 100);
  EXPECT_EQ(partial.getLogLevel(), 3);
  EXPECT_EQ(partial.getLogFileName(), "../logs/security.log");
  // Ten entries 2055; the list keeps the first and counts the others as repeats.
  EXPECT_EQ(partial.getErrorHandler()->countErrors(), 2);
  EXPECT_EQ(partial.getErrorHandler()->getErrorRepeats(2), 8);
  EXPECT_EQ(partial.getErrorHandler()->errorText(1), "Cannot find tss:securityEnabled element");
  EXPECT_FALSE(partial.isOk());
  // The entries are fatal: no save until they are cleared; memory keeps the value.
  EXPECT_FALSE(partial.setMinimumPasswordLength(9));
  EXPECT_EQ(partial.getErrorHandler()->lastErrorNumber(), CFG_SEC_SAVE_FAILED);
  EXPECT_EQ(partial.getMinimumPasswordLength(), 9);
  partial.clearAllErrors();
  EXPECT_TRUE(partial.setMinimumPasswordLength(9));

  writeFile(file(), optionsFile(""));
  vx_security_options noOptions;
  expectBuiltIn(noOptions, true);
  EXPECT_EQ(noOptions.getErrorHandler()->countErrors(), 1);
  EXPECT_EQ(noOptions.lastErrorText(), "Cannot find tss:options element");

  for (const std::string& bad : {optionsFile("<tss:options><tss:securityEnabled>false"),
                                 optionsFile("<tss:options><tss:unknown/></tss:options>"), std::string("")}) {
    writeFile(file(), bad);
    vx_security_options broken;
    EXPECT_FALSE(broken.loadFile());
    expectBuiltIn(broken, true);
    EXPECT_EQ(broken.getErrorHandler()->lastErrorNumber(), CFG_SEC_LOAD_FAILED) << bad;
  }

  vx_security_options copy = partial;
  EXPECT_EQ(copy.getMinimumPasswordLength(), 9);
}

// What is wrong with a faulty file, as a search names it: the file and the
// place of the fault, or the setting that is missing. A good file has none.
TEST_F(SecurityOptions, FaultsNameTheFileAndWhatIsWrong) {
  const std::string shippedText = security_test::shipped("security_options.xml");
  writeFile(file(), shippedText);
  EXPECT_EQ(vx_security_options().describeFaults(), "");
  const struct {
    const char* what;
    std::string content;
    const char* fault;
  } cases[] = {
      {"cut short", shippedText.substr(0, 200), "security_options.xml: line 4, col 29 - unterminated comment"},
      {"empty", "", "security_options.xml: line 1, col 1 - invalid document structure"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "security_options.xml: line 1, col 1"},
      {"unknown element", optionsFile("<tss:options><tss:unknown/></tss:options>"),
       "no declaration found for element 'tss:unknown'"},
      {"no switch", optionsFile("<tss:options><tss:sessionTimeout>100</tss:sessionTimeout></tss:options>"),
       "Cannot find tss:securityEnabled element"},
  };
  for (const auto& c : cases) {
    writeFile(file(), c.content);
    const vx_security_options faulty;
    EXPECT_FALSE(faulty.isOk()) << c.what;
    EXPECT_TRUE(contains(faulty.describeFaults(), c.fault)) << c.what << ": " << faulty.describeFaults();
    EXPECT_EQ(faulty.getFileName(), "../config/security_options.xml");
  }
}

// The three flags as files hold them (in the shipped file): a word on a line
// of its own (as a pretty-printer writes it) or between blanks reads as the
// word; a text that is neither on nor off is a fault that names the element
// and the text, and leaves security on and sessions tied to their address.
TEST_F(SecurityOptions, FlagsReadAsOnOffOrRefused) {
  const struct {
    const char* text;
    int value;  // 1 on, 0 off, -1 refused
  } cases[] = {{"\n      true\n    ", 1}, {" true ", 1}, {"\t1\t", 1}, {"Yes", 1},          {"\nfalse\n", 0},
               {" 0 ", 0},               {"NO", 0},     {"ture", -1}, {"", -1},           {"   ", -1},
               {"on", -1},               {"2", -1},     {"true false", -1}};
  const struct {
    std::string element;
    bool (vx_security_options::*get)() const;
    bool strict;
  } flags[] = {{"securityEnabled", &vx_security_options::isSecurityEnabled, true},
               {"useSessionCookies", &vx_security_options::getUseSessionCookies, false},
               {"verifySessionIPAddress", &vx_security_options::getVerifySessionIPAddress, true}};
  const std::string shippedText = security_test::shipped("security_options.xml");
  for (const auto& flag : flags) {
    const std::string off = "<tss:" + flag.element + ">false<";
    const std::size_t at = shippedText.find(off);
    ASSERT_NE(at, std::string::npos) << flag.element;
    for (const auto& c : cases) {
      writeFile(file(), std::string(shippedText).replace(at + off.size() - 6, 5, c.text));
      const vx_security_options o;
      const std::string what = flag.element + " [" + c.text + "]";
      EXPECT_EQ((o.*flag.get)(), c.value == 1 || (c.value < 0 && flag.strict)) << what;
      EXPECT_EQ(o.isOk(), c.value >= 0) << what << ": " << o.describeFaults();
      if (c.value < 0) {
        EXPECT_TRUE(contains(o.describeFaults(),
                             "Field 'tss:" + flag.element + "' contains data in wrong format: " + c.text))
            << what << ": " << o.describeFaults();
      }
    }
  }
}
