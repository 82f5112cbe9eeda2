/*
 * Runs small lambdas as custom actions and checks what the installer sees of them: the result
 * code, the log lines and, in UI mode, the message boxes. The MsiuFrame tests build their own
 * session and go through RunCustomAction, which turns a thrown exception into 1603 and a cancelled
 * message into 1602. The MsiuLog tests call the log functions directly, which works because the
 * fixture's SetUp has already opened a context named TestAction on session_.
 */
#include "installer/msiu/custom_action.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>

#include "installer/model/desktop.h"
#include "msiu_fixture.h"
#include "installer/pal/exception.h"
#include "installer/pal/windows_error.h"
#include "installer/pal/utf.h"
#include "platform/os_error.h"

namespace {

using msiu_test::ErrorOf;

// The body runs as the action. An empty line is itself an expectation: the log must then stay
// empty.
struct FrameCase {
  const char* what;
  std::function<void()> body;
  unsigned result;
  std::u16string line;  // the one fatal line, empty for none
};

TEST(MsiuFrame, TurnsEveryEscapingExceptionIntoOneLineAndTheResult) {
  // The expected text comes from the platform at run time, so the test does not depend on its
  // wording. Windows error 5 and kE_ACCESSDENIED must both end up as this text.
  const std::u16string denied = PAL::ToWide(platform::os_error_text(EACCES));
  // An MSIError puts its code in brackets after the text, in hex, but a code of 0 appears as a
  // bare 0 and still gives 1603. The other exception types show no code.
  const FrameCase cases[] = {
      {"success", [] {}, 0, u""},
      {"MSIError", [] { throw msiu::MSIError(PAL::kE_INVALIDARG, u"Field index out of range."); }, 1603,
       u"CopyConfigFiles:  Field index out of range.  (0x80070057)"},
      {"MSIError of code 0", [] { throw msiu::MSIError(0, u"Odd"); }, 1603, u"CopyConfigFiles:  Odd  (0)"},
      {"WindowsError", [] { throw PAL::WindowsError(5, __LINE__, "test"); }, 1603,
       u"CopyConfigFiles:  COM/ATL exception caught: " + denied},
      {"StrCvtError", [] { throw PAL::StrCvtError(1, __LINE__, "string"); }, 1603,
       u"CopyConfigFiles:  Conversion error: Invalid input"},
      {"AtlException", [] { throw installer_model::AtlException(PAL::kE_ACCESSDENIED); }, 1603,
       u"CopyConfigFiles:  COM/ATL exception caught: " + denied},
      {"ComError", [] { throw installer_model::ComError(PAL::kE_FAIL, u"Metabase is locked"); }, 1603,
       u"CopyConfigFiles:  COM/ATL exception caught: Metabase is locked"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, 1603,
       u"CopyConfigFiles:  COM/ATL exception caught: " + PAL::ToWide(platform::os_error_text(ENOMEM))},
      {"int", [] { throw 42; }, 1603, u"CopyConfigFiles:  Unhandled exception"},
  };
  for (const FrameCase& c : cases) {
    // A new session for each case keeps earlier lines out of the count of one below.
    installer_model::Session session;
    EXPECT_EQ(msiu::RunCustomAction(session, u"CopyConfigFiles", false, c.body), c.result) << c.what;
    if (c.line.empty()) {
      EXPECT_TRUE(session.Log().empty()) << c.what;
    } else {
      // This has to be an ASSERT, because the next checks index the first log line.
      ASSERT_EQ(session.Log().size(), 1u) << c.what;
      EXPECT_EQ(session.Log()[0].type, msiu::kLogFatal) << c.what;
      EXPECT_EQ(session.Log()[0].text, c.line) << c.what;
    }
  }
}

TEST(MsiuFrame, ReturnsUserExitWhenAMessageWasCancelled) {
  installer_model::Session session;
  // The body takes no notice of the answer to its warning; the frame itself must turn the cancel
  // into 1602.
  session.SetMessageReply(2);
  EXPECT_EQ(msiu::RunCustomAction(session, u"Act", false, [] { msiu::LogF(msiu::kLogWarning, u"Sure?"); }), 1602u);
  // The session is reused on purpose: the cancel of the first run must not carry over into this
  // one.
  session.SetMessageReply(1);
  EXPECT_EQ(msiu::RunCustomAction(session, u"Act", false, [] { msiu::LogF(msiu::kLogInfo, u"fine"); }), 0u);
}

TEST(MsiuFrame, RefusesANameTooLongForTheKit) {
  installer_model::Session session;
  bool ran = false;
  // 32 characters are one too many and 31 is the longest name that passes. A refused name must
  // stop the action before its body starts.
  EXPECT_EQ(msiu::RunCustomAction(session, std::u16string(32, u'A'), false, [&] { ran = true; }), 1603u);
  EXPECT_FALSE(ran);
  // The flag is still false here, so the check that follows proves that this second call ran the
  // body.
  EXPECT_EQ(msiu::RunCustomAction(session, std::u16string(31, u'A'), false, [&] { ran = true; }), 0u);
  EXPECT_TRUE(ran);
}

class MsiuLog : public msiu_test::MsiuTest {};

TEST_F(MsiuLog, PrefixesLinesWithTheActionNameAndTwoBlanks) {
  msiu::LogF(msiu::kLogInfo, u"Copying %u files to %s", 3u, u"/opt/x");
  msiu::LogRawF(msiu::kLogWarning, u"No prefix here");
  msiu::LogMessageNoThrow(u"Swallowed", 0x08000000);  // an invalid type is swallowed
  EXPECT_EQ(LogTexts(), (std::vector<std::u16string>{u"TestAction:  Copying 3 files to /opt/x", u"No prefix here"}));
  EXPECT_EQ(session_.Log()[1].type, msiu::kLogWarning);
  // The type that LogMessageNoThrow swallowed above makes LogMessage throw.
  EXPECT_EQ(ErrorOf([] { msiu::LogMessage(0x08000000, u"x", true); }),
            std::make_pair(std::u16string(u"Invalid message type"), 0x80070057u));
}

TEST_F(MsiuLog, WritesBracketedTextAsItIsNeverAsAReference) {
  // If the log text were expanded like a formatted installer string, this value would show up in
  // the line in place of the bracketed name.
  session_.SetProperty(u"NODE_SECRET", u"swordfish");
  msiu::LogF(msiu::kLogInfo, u"Value: %s", u"[NODE_SECRET] [%PATH] [1]");
  EXPECT_EQ(LogTexts().back(), u"TestAction:  Value: [NODE_SECRET] [%PATH] [1]");
}

TEST_F(MsiuLog, ReportsAMessageTheInstallerRefuses) {
  session_.SetMessageReply(-1);
  EXPECT_EQ(ErrorOf([] { msiu::LogF(msiu::kLogInfo, u"x"); }),
            std::make_pair(std::u16string(u"Failed to process message record"), 0x80004005u));
}

TEST_F(MsiuLog, NoPrefixWithoutAnActionName) {
  // This replaces the context that SetUp opened. With an empty name the two blanks go as well as
  // the name.
  msiu::InitializeCustomAction(session_, u"", false);
  msiu::LogF(msiu::kLogInfo, u"bare");
  EXPECT_EQ(LogTexts().back(), u"bare");
}

TEST_F(MsiuLog, UiModeShowsErrorsInABoxAndKeepsTheLastLineInAProperty) {
  msiu::InitializeCustomAction(session_, u"ClusterSetupUI", true);
  msiu::LogF(msiu::kLogInfo, u"progress");
  // The list is held by reference, so the box that the fatal message opens further down becomes
  // visible through it.
  const auto& boxes = installer_model::Desktop::Instance().MessageBoxes();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(session_.GetProperty(u"VendraxLastDoActionLogMsg"), u"ClusterSetupUI:  progress");
  msiu::LogMessage(msiu::kLogFatal, u"Node list is damaged", true);
  ASSERT_EQ(boxes.size(), 1u);
  // The box shows the bare text and carries the action name as its caption, while the property
  // keeps the prefixed line.
  EXPECT_EQ(boxes[0].text, u"Node list is damaged");
  EXPECT_EQ(boxes[0].caption, u"ClusterSetupUI");
  EXPECT_EQ(boxes[0].style, 0x10u);
  EXPECT_EQ(session_.GetProperty(u"VendraxLastDoActionLogMsg"), u"ClusterSetupUI:  Node list is damaged");
  // In UI mode neither the progress line nor the fatal one reaches the session log.
  EXPECT_TRUE(session_.Log().empty());
}

}  // namespace
