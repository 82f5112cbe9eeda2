/*
 * Checks the error, formatting, ownership and message lookup helpers of PAL, each in a test of its
 * own. The exception tests compare the text built from a reason or error number, and the
 * conversion tests pin the numbers that errno and Win32 codes turn into. The smart pointer test
 * counts destructor calls, while the catalog test reads message files from a temporary folder.
 * Only the catalog test changes process-wide state, the LC_ALL variable.
 */
#include "installer/pal/exception.h"
#include "installer/pal/windows_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <netdb.h>

#include "../../support/temp_folder.h"
#include "installer/pal/format.h"
#include "installer/pal/msg_catalog.h"
#include "installer/pal/smart_ptr.h"
#include "installer/pal/system_errors.h"
#include "installer/pal/utf.h"
#include "platform/os_error.h"

namespace {

TEST(PalException, MessageTexts) {
  EXPECT_EQ(PAL::StrCvtError(1, 1, "string").GetMessage(), u"Conversion error: Invalid input");
  EXPECT_EQ(PAL::StrCvtError(2, 1, "string").GetMessage(), u"Conversion error: Parsing of input incomplete");
  EXPECT_EQ(PAL::StrCvtError(0, 1, "string").GetMessage(), u"Conversion error: No error");
  EXPECT_EQ(PAL::StrCvtError(7, 1, "string").GetMessage(), u"Conversion error: Unknown error 7");
  EXPECT_EQ(PAL::AssertFailure(u"ptr == m_ptr", 9, "smartptr").GetMessage(), u"Assert Failure: ptr == m_ptr");
  // The first argument is the offset that ends up in the message; the second is the reason.
  EXPECT_EQ(PAL::StrCodeCvtError(5, 1, 1, "string").GetMessage(),
            u"Code conversion error: Input buffer exhausted (offset 5)");
  const PAL::StrCvtError copy = PAL::StrCvtError(2, 42, "string");
  EXPECT_EQ(copy.GetLine(), 42);
  EXPECT_STREQ(copy.GetFile(), "string");
  EXPECT_EQ(copy.GetOffset(), 0u);
}

TEST(PalException, WindowsErrorTextsComeFromTheSystem) {
  // The expected text is taken from the system too, so the test does not depend on its wording.
  EXPECT_EQ(PAL::WindowsError(2, 1, "x").GetMessage(), PAL::ToWide(platform::os_error_text(ENOENT)));
  EXPECT_EQ(PAL::WindowsError(5, 1, "x").GetMessage(), PAL::ToWide(platform::os_error_text(EACCES)));
  // The low 16 bits of 0x80070005 are 5, so it gives the same text as the plain code 5.
  EXPECT_EQ(PAL::WindowsError(0x80070005, 1, "x").GetMessage(), PAL::ToWide(platform::os_error_text(EACCES)));
  EXPECT_EQ(PAL::WindowsError(0x12345678, 1, "x").GetMessage(), u"Message 0x12345678 not found in the catalog.");
  EXPECT_EQ(PAL::WindowsError(0x80072AF9, 1, "x").GetMessage(), PAL::ToWide(gai_strerror(EAI_NONAME)));
}

// A positive code goes into the low 16 bits below 0x8007: 1603 is 0x643 and gives 0x80070643. Zero
// stays zero, and a value that is already negative passes unchanged.
TEST(PalException, HResultFormOfWin32Codes) {
  EXPECT_EQ(static_cast<std::uint32_t>(PAL::HResultFromWin32(1603)), 0x80070643u);
  EXPECT_EQ(PAL::HResultFromWin32(0), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(PAL::HResultFromWin32(static_cast<std::int32_t>(0x80004005))), 0x80004005u);
  EXPECT_EQ(static_cast<std::uint32_t>(PAL::HResultFromWin32(11001)), 0x80072AF9u);
  EXPECT_EQ(PAL::Win32ErrorFromErrno(ENOENT), 2);
  EXPECT_EQ(PAL::WinSockErrorFromErrno(EADDRNOTAVAIL), 10049);
}

TEST(PalFormat, FillsPlaceholdersInOrderByKind) {
  EXPECT_EQ(PAL::Format(u"Failed to set record field %u to \"%s\"", 3u, u"x"), u"Failed to set record field 3 to \"x\"");
  EXPECT_EQ(PAL::Format(u"(0x%x) %d %i %X", static_cast<std::int32_t>(0x80070057), -5, 7, 255u),
            u"(0x80070057) -5 7 FF");
  // The h modifier keeps 16 bits: 70000 - 65536 = 4464. An integer passed for %s is written as a
  // number.
  EXPECT_EQ(PAL::Format(u"%hu of %s", 70000, 12), u"4464 of 12");
  EXPECT_EQ(PAL::Format(u"100%% %04x|%5d", 10, 42), u"100% 000a|   42");
  EXPECT_EQ(PAL::Format(u"%s %s %n", u"only"), u"only %s %n");  // nothing is read that was not passed
  // Inserted text is not scanned again, so its %d stays as it is.
  EXPECT_EQ(PAL::Format(u"[%s]", std::u16string(u"%d [Password]")), u"[%d [Password]]");
}

// Counts destructions in a variable that outlives the object.
struct Counted {
  explicit Counted(int* deaths) : deaths_(deaths) {}
  ~Counted() { ++*deaths_; }
  int* deaths_;
};

TEST(PalSmartPtr, DeletesTheObjectWithItsLastOwner) {
  int deaths = 0;
  {
    PAL::SmartPtr<Counted> pointer(new Counted(&deaths));
    // Resetting to the pointer already held must throw before anything is deleted, or the pointer
    // would be left dangling.
    EXPECT_THROW(pointer.reset(pointer.get()), PAL::AssertFailure);
    EXPECT_EQ(deaths, 0);
    pointer.reset(new Counted(&deaths));
    EXPECT_EQ(deaths, 1);
    pointer.reset();
    EXPECT_EQ(deaths, 2);
    EXPECT_FALSE(pointer);
  }
  // The pointer was already empty at the end of its scope, so nothing is deleted a third time.
  EXPECT_EQ(deaths, 2);
  PAL::SmartPtr<Counted> empty;  // owns only its plain counter
  EXPECT_EQ(empty.get(), nullptr);
}

TEST(PalMsgCatalog, UsesTheUkMessageFileWhenTheUserLanguageHasNone) {
  test_support::temp_folder folder("pal_catalog");
  // Each line holds a number, in hex or decimal, then a tab and the text. Blanks and the carriage
  // return at the end are trimmed.
  folder.write("setup0809.msg", "0x20000001\tThe node list is damaged.  \r\n12\tTwelve\n");
  // Redirects the lookup to a folder of the test; the prefix must bring its own closing slash.
  struct InFolder : PAL::MsgCatalog {
    InFolder(std::u16string base, std::u16string prefix) : MsgCatalog(std::move(base)), prefix_(std::move(prefix)) {}
    std::u16string GetFolderPrefix() const override { return prefix_; }
    std::u16string prefix_;
  };
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  InFolder catalog(u"setup", PAL::ToWide(folder.path() + "/"));
  EXPECT_EQ(catalog.Lookup(0x20000001), u"The node list is damaged.");
  EXPECT_EQ(catalog.Lookup(12), u"Twelve");
  EXPECT_EQ(catalog.Lookup(2), PAL::ToWide(platform::os_error_text(ENOENT)));  // falls back to the system
  EXPECT_EQ(catalog.Lookup(0x20000002), u"Message 0x20000002 not found in the catalog.");
  folder.write("setup040c.msg", "12\tDouze\n");
  // With setup040c.msg in place, a new catalog takes the French text before the UK one.
  InFolder french(u"setup", PAL::ToWide(folder.path() + "/"));
  EXPECT_EQ(french.Lookup(12), u"Douze");
  ::unsetenv("LC_ALL");
}

}  // namespace
