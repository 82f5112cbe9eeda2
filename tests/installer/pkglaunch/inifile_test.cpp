/*
 * Checks the INI reader from raw bytes to typed values. ReadText runs a string through a stream
 * with the UTF-8 facet, as decoding belongs to the stream and not to the parser. The tests then
 * look up values by section and name, or expect an error that carries the line number. Undecodable
 * bytes give a StrCodeCvtError, while bad syntax and bad names give an IniFileError.
 */
#include "installer/pkglaunch/inifile.h"

#include <gtest/gtest.h>
#include <sstream>

#include "installer/pkglaunch/codecvt_utf8.h"
#include "installer/pal/utf.h"

namespace {

PAL::IniFile ReadText(const std::string& text) {
  std::istringstream in(text);
  // The facet has to be in place before Read, which takes its decoding from the stream.
  in.imbue(std::locale(std::locale::classic(), new PAL::CodeCvtUTF8));
  PAL::IniFile ini;
  ini.Read(in);
  return ini;
}

TEST(IniFile, ReadsSectionsAndValues) {
  const PAL::IniFile ini = ReadText(
      "top = before any section\r\n"
      "; a comment\n"
      "  # another\n"
      "[launchmsi]\n"
      "PRODUCTNAME = Tolvex Server \xE2\x82\xAC\n"
      "Url = http://host/cgi?a=b\n"
      "LogMode =\n"
      "Flag=1\n"
      "Number = 42\n"
      "Number = 43\n"
      "[ Other ]\n"
      "Name=x\n");
  // Lines before the first header belong to the section with the empty name.
  EXPECT_EQ(ini.GetValue(u"", u"top", u"-"), u"before any section");
  // Section and parameter names match regardless of case, while the value keeps its case.
  EXPECT_EQ(ini.GetValue(u"LaunchMSI", u"ProductName", u"-"), u"Tolvex Server \u20AC");
  // Only the first equals sign separates name and value.
  EXPECT_EQ(ini.GetValue(u"LaunchMSI", u"url", u"-"), u"http://host/cgi?a=b");
  EXPECT_EQ(ini.GetValue(u"LaunchMSI", u"Missing", u"default"), u"default");
  EXPECT_EQ(ini.GetInt(u"LaunchMSI", u"LogMode", 8159), 8159);  // empty value: the default
  EXPECT_FALSE(ini.GetBool(u"LaunchMSI", u"LogMode"));
  EXPECT_TRUE(ini.GetBool(u"LaunchMSI", u"Flag"));
  EXPECT_EQ(ini.GetInt(u"LaunchMSI", u"Number", 0), 43);  // a later line replaces the value
  EXPECT_EQ(ini.GetValue(u"other", u"name", u"-"), u"x");
  // A value that does not convert throws; the default is used just for missing or empty values.
  EXPECT_THROW(ini.GetBool(u"LaunchMSI", u"ProductName"), PAL::StrCvtError);
  EXPECT_THROW(ini.GetInt(u"LaunchMSI", u"Url", 0), PAL::StrCvtError);
}

TEST(IniFile, ReadsAFileWithAByteOrderMark) {
  // The mark has to be dropped before parsing, or the bracket would not be the first character of
  // the line.
  const PAL::IniFile ini = ReadText("\xEF\xBB\xBF[LaunchMSI]\nPackage=tolvex.msi\n");
  EXPECT_EQ(ini.GetValue(u"LaunchMSI", u"Package", u""), u"tolvex.msi");
}

TEST(IniFile, ReportsMalformedLinesWithTheirNumber) {
  struct Case {
    std::string text;
    std::u16string message;
  } cases[] = {
      {"[a]\n\n; c\nx=1\n\n\nno equals sign\n", u"Not a valid INI file format (line 7)"},
      {"[\n", u"Not a valid INI file format (line 1)"},
      {"[a] ; comment\n", u"Not a valid INI file format (line 1)"},
      {"[a[b]\n", u"Not a valid INI file format (line 1)"},
      {"[a]]\n", u"Not a valid INI file format (line 1)"},
      {"[a\n", u"Not a valid INI file format (line 1)"},
      {"[a;b]\nx=1\n", u"Bad section name (line 2)"},
      {"[a]\n=value\n", u"Bad parameter name (line 2)"},
      {"[a]\nna\"me=value\n", u"Bad parameter name (line 2)"},
  };
  for (const Case& c : cases) {
    try {
      ReadText(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const PAL::IniFileError& error) {
      EXPECT_EQ(PAL::ToNarrow(error.GetMessage()), PAL::ToNarrow(c.message)) << c.text;
    }
  }
}

TEST(IniFile, RefusesALineThatIsNotUtf8) {
  EXPECT_THROW(ReadText("[a]\nx=caf\xE9\n"), PAL::StrCodeCvtError);
}

TEST(IniFile, NamesOfLookupsAreChecked) {
  const PAL::IniFile ini = ReadText("[a]\nx=1\n");
  EXPECT_THROW(ini.GetValue(u"a]", u"x", u""), PAL::IniFileError);
  try {
    ini.GetValue(u"a", u"x=y", u"");
    ADD_FAILURE();
  } catch (const PAL::IniFileError& error) {
    EXPECT_EQ(error.GetCode(), PAL::IniFileError::kBadParameter);
    // A lookup has no line, so the message carries no number.
    EXPECT_EQ(PAL::ToNarrow(error.GetMessage()), "Bad parameter name");
  }
  EXPECT_EQ(PAL::ToNarrow(PAL::IniFileError(9, 0, 0).GetMessage()), "Unknown error 9");
}

}  // namespace
