// The XML peak lists: Bruker peak lists and mzData documents validated
// against the mzData schema, and documents that try to make the reader
// read past their data or outside the upload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/upload_test_support.h"
#include "tests/support/text_changes.h"

namespace vendrax::front_test {
namespace {

using test_support::withLineEnds;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kSchemaSource[] = "/usr/share/openms/SCHEMAS/mzData_1_05.xsd";

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// The values as IEEE numbers of the precision, in the byte order.
std::string encode(const std::vector<double>& values, bool doubles, bool little) {
  std::vector<std::uint8_t> bytes;
  for (const double v : values) {
    const std::uint64_t raw = doubles ? std::bit_cast<std::uint64_t>(v) : std::bit_cast<std::uint32_t>(static_cast<float>(v));
    const int width = doubles ? 8 : 4;
    for (int b = 0; b < width; ++b) bytes.push_back(static_cast<std::uint8_t>(raw >> (8 * (little ? b : width - 1 - b))));
  }
  return base64(bytes);
}

std::string dataElement(const std::string& text, int precision, const char* endian, const std::string& length) {
  return "<data precision=\"" + std::to_string(precision) + "\" endian=\"" + endian + "\" length=\"" + length + "\">" +
         text + "</data>";
}

// One spectrum; an empty precursor makes an MS1 spectrum.
std::string spectrum(int id, const std::string& precursor, const std::string& charge, const std::string& mz,
                     const std::string& intensities, const std::string& precursorCount = "1") {
  std::string s = "<spectrum id=\"" + std::to_string(id) + "\"><spectrumDesc><spectrumSettings>"
                  "<acqSpecification spectrumType=\"discrete\" methodOfCombination=\"sum\" count=\"2\">"
                  "<acquisition acqNumber=\"12\"/><acquisition acqNumber=\"13\"/></acqSpecification>"
                  "<spectrumInstrument msLevel=\"" + std::string(precursor.empty() ? "1" : "2") + "\">"
                  "<cvParam cvLabel=\"psi\" accession=\"PSI:1000039\" name=\"TimeInMinutes\" value=\"5.5\"/>"
                  "</spectrumInstrument></spectrumSettings>";
  if (!precursor.empty()) {
    s += "<precursorList count=\"" + precursorCount + "\"><precursor msLevel=\"1\" spectrumRef=\"4\"><ionSelection>"
         "<cvParam cvLabel=\"psi\" accession=\"PSI:1000040\" name=\"MassToChargeRatio\" value=\"" + precursor + "\"/>";
    // One ChargeState a value of the charges, which are joined by commas.
    for (std::size_t at = 0; at < charge.size();) {
      const std::size_t comma = std::min(charge.find(',', at), charge.size());
      s += "<cvParam cvLabel=\"psi\" accession=\"PSI:1000041\" name=\"ChargeState\" value=\"" +
           charge.substr(at, comma - at) + "\"/>";
      at = comma + 1;
    }
    s += "</ionSelection><activation/></precursor></precursorList>";
  }
  return s + "</spectrumDesc><mzArrayBinary>" + mz + "</mzArrayBinary><intenArrayBinary>" + intensities +
         "</intenArrayBinary></spectrum>";
}

std::string mzData(const std::string& spectra, int count, const std::string& prolog = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog +
         "<mzData version=\"1.05\" accessionNumber=\"acc-7\"><description><admin>"
         "<sampleName>yeast digest</sampleName><contact><name>Lab</name><institution>Somewhere</institution></contact>"
         "</admin><instrument><instrumentName>ion trap</instrumentName>"
         "<source><cvParam cvLabel=\"psi\" accession=\"PSI:1000008\" name=\"IonizationType\" value=\"ESI\"/></source>"
         "<analyzerList count=\"1\"><analyzer><userParam name=\"kind\" value=\"trap\"/></analyzer></analyzerList>"
         "<detector/></instrument><dataProcessing><software><name>ours</name><version>1</version></software>"
         "</dataProcessing></description><spectrumList count=\"" + std::to_string(count) + "\">" + spectra +
         "</spectrumList></mzData>\n";
}

std::string twoPeaks() {
  return spectrum(5, "636.34", "2", dataElement(encode({175.119, 262.151}, true, true), 64, "little", "2"),
                  dataElement(encode({10, 20}, false, false), 32, "big", "2"));
}

class XmlPeakListTest : public PeakListTest {
 protected:
  void SetUp() override {
    PeakListTest::SetUp();
    if (!exists(kSchemaSource)) GTEST_SKIP() << "the mzData schema is absent: " << kSchemaSource;
    // The schema where the reader looks: beside the working directory.
    std::filesystem::create_directories(folder_.file("cgi"));
    std::filesystem::create_directories(folder_.file("html/xmlns/schema/mzdata"));
    std::filesystem::copy_file(kSchemaSource, folder_.file("html/xmlns/schema/mzdata/mzdata.xsd"));
    upload_.run.workingDirectory = folder_.file("cgi");
  }

  // The document as a peak list; with posted, as the peak list of a posted
  // form after the two parameter lines of kParameterHead.
  std::vector<std::string> convertXml(const std::string& text, int format = kFormatGeneric, bool posted = false) {
    reports_.clear();
    request_.settings.peakListFormat = format;
    return posted ? convertPosted(kParameterHead + text) : convert(text);
  }

};

TEST_F(XmlPeakListTest, MzDataSpectraBecomeQueriesWithTheirDescription) {
  setDefaultCharge((0x100 << 2) | (0x100 << 3));
  const auto lines = convertXml(mzData(twoPeaks(), 1));
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(636.340000,2+) INTENSITY(0.000000) "
                                  "TITLE(spectrumId%3d5%20TimeInMinutes%3d5%2e5%20acqNumber%3d12%3a13) "));
  EXPECT_THAT(lines[0], HasSubstr("IONS(175.119000:10,262.151000:20) "));
  EXPECT_EQ(item("_mzData.accessionNumber"), "acc-7");
  EXPECT_EQ(item("_mzData.description.admin.sampleName"), "yeast digest");
  EXPECT_EQ(item("_mzData.description.admin.contact.institution"), "Somewhere");
  EXPECT_EQ(item("_mzData.description.instrument.source.cvParam.PSI:1000008.IonizationType"), "ESI");
  EXPECT_EQ(item("_mzData.description.instrument.analyzerList.analyzer.1.userParam.kind"), "trap");
  EXPECT_EQ(item("_mzData.description.dataProcessing.software.version"), "1");
  // Recognised whatever the form's format; a spectrum without a charge takes
  // the form's, and is refused when the form names none.
  const std::string uncharged = mzData(spectrum(6, "500.2", "", dataElement(encode({175.1}, false, true), 32, "little", "1"),
                                                dataElement(encode({3}, false, true), 32, "little", "1")),
                                       1);
  const auto noCharge = convertXml(uncharged, kFormatSequest);
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(noCharge.size(), 1u);
  EXPECT_THAT(noCharge[0], HasSubstr("FROM(500.200000,2+,3+) "));
  request_.settings.chargeGiven = false;
  EXPECT_THAT(convertXml(uncharged, kFormatSequest), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_SPECTRUM_WITHOUT_CHARGE));
}

TEST_F(XmlPeakListTest, MzDataSpectraThatMakeNoQuery) {
  const std::string mz = dataElement(encode({175.1}, true, true), 64, "little", "1");
  const std::string in = dataElement(encode({3}, true, true), 64, "little", "1");
  // A precursor list of two precursors is passed over, by name.
  EXPECT_THAT(convertXml(mzData(spectrum(1, "500.2", "2", mz, in, "2") + twoPeaks(), 2)), ElementsAre(HasSubstr("636.34")));
  EXPECT_THAT(numbers(), ElementsAre(ERR_MZDATA_SPECTRUM_PASSED_OVER));
  // One MS1 spectrum alone is a PMF set: one query per peak.
  EXPECT_EQ(convertXml(mzData(spectrum(1, "", "", mz, in), 1)).size(), 1u);
  // Two of them are two PMF searches.
  EXPECT_THAT(convertXml(mzData(spectrum(1, "", "", mz, in) + spectrum(2, "", "", mz, in), 2)), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_XML_MULTIPLE_PMF_SEARCHES));
}

// A spectrum's msLevel, precursor count and ChargeState are whole numbers
// however written (the schema holds the first two to integers); a spectrum
// passed over for its level or its count is named with the attribute as
// written.
TEST_F(XmlPeakListTest, MzDataLevelsCountsAndChargesAreReadAsNumbers) {
  const std::string mz = dataElement(encode({175.119, 262.151}, true, true), 64, "little", "2");
  const std::string in = dataElement(encode({10, 20}, true, true), 64, "little", "2");
  const auto written = [&](const std::string& level, const std::string& count, const std::string& charge) {
    std::string text = spectrum(5, "636.34", charge, mz, in, count);
    const std::string levelAttribute = "msLevel=\"2\">";
    text.replace(text.find(levelAttribute), levelAttribute.size(), "msLevel=\"" + level + "\">");
    return mzData(text, 1);
  };
  struct row {
    const char* level;
    const char* count;
    const char* charge;
    const char* named;  // the attribute the warning names; null: the spectrum is searched at 2+
  };
  const row rows[] = {
      {"02", "1", "2", nullptr},          {"+2", "01", "2", nullptr},         {" 2 ", "+1", "2", nullptr},
      {"2", "1", "2+", nullptr},
      {"3", "1", "2", "msLevel is \"3\""}, {"03", "1", "2", "msLevel is \"03\""}, {"2", "2", "2", "count is \"2\""},
      {"2", "0", "2", "count is \"0\""},
  };
  for (const row& r : rows) {
    const auto lines = convertXml(written(r.level, r.count, r.charge), kFormatMzData);
    if (r.named == nullptr) {
      EXPECT_THAT(numbers(), IsEmpty()) << r.level << " " << r.count << " " << r.charge;
      EXPECT_THAT(lines, ElementsAre(HasSubstr("FROM(636.340000,2+) "))) << r.level << " " << r.count << " " << r.charge;
    } else {
      EXPECT_THAT(lines, IsEmpty()) << r.named;
      EXPECT_THAT(numbers(), ElementsAre(ERR_MZDATA_SPECTRUM_PASSED_OVER)) << r.named;
      if (!reports_.empty()) {
        EXPECT_THAT(reports_.front().text,
                    HasSubstr("The spectrum \"spectrumId=5\" at line 2 of your mzData file is not searched: its " +
                              std::string(r.named)));
      }
    }
  }
}

// Ions no fragment can match are left out of a spectrum, the first named
// with its spectrum, never called negative masses.
TEST_F(XmlPeakListTest, MzDataIonsNoFragmentCanMatchAreNamed) {
  request_.params.fragmentTolerance = 0.5;
  request_.params.fragmentToleranceUnit = kToleranceDa;
  const std::string mz = dataElement(encode({0.5, 175.119, 0.25}, true, true), 64, "little", "3");
  const std::string in = dataElement(encode({10, 20, 30}, true, true), 64, "little", "3");
  const auto lines = convertXml(mzData(spectrum(5, "636.34", "2", mz, in), 1), kFormatMzData);
  EXPECT_THAT(numbers(), ElementsAre(ERR_FRAGMENT_IONS_TOO_SMALL));
  if (!reports_.empty()) {
    EXPECT_THAT(reports_.front().text, HasSubstr("Fragment ions of 0.6 Da or less cannot be matched by this search and are "
                                                 "left out; the first is on line 2 of your data file: spectrumId=5 m/z 0.5"));
  }
  EXPECT_THAT(lines, ElementsAre(HasSubstr("IONS(175.119000:20) ")));
}

// A ChargeState no search can use, and 0, which stands for a charge that is
// not known, are left out as a generic spectrum's charge is: the spectrum
// is searched at its other charges or the form's, with the warning that
// names it; never at a neutral mass (0). Under "from file" it is refused,
// with advice for mzData.
TEST_F(XmlPeakListTest, MzDataChargesNoSearchCanUseAreLeftOut) {
  const std::string mz = dataElement(encode({175.119, 262.151}, true, true), 64, "little", "2");
  const std::string in = dataElement(encode({10, 20}, true, true), 64, "little", "2");
  struct row {
    const char* charges;
    bool chargeGiven;
    int message;
    const char* from;  // the charges of the query line, when one is written
  };
  const row rows[] = {
      {"0", true, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(636.340000,2+) "},
      {"9", true, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(636.340000,2+) "},
      {"2.5", true, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(636.340000,2+) "},
      {"0,3", false, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(636.340000,3+) "},
      {"-2,0", true, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(636.340000,2-) "},
      {"0", false, ERR_MZDATA_CHARGE_UNUSABLE, nullptr},
      {"-9", false, ERR_MZDATA_CHARGE_UNUSABLE, nullptr},
  };
  for (const row& r : rows) {
    request_.settings.chargeGiven = r.chargeGiven;
    const auto lines = convertXml(mzData(spectrum(5, "636.34", r.charges, mz, in), 1), kFormatMzData);
    EXPECT_THAT(numbers(), ElementsAre(r.message)) << r.charges << " " << r.chargeGiven;
    if (r.from != nullptr) {
      ASSERT_EQ(lines.size(), 1u) << r.charges;
      EXPECT_THAT(lines[0], HasSubstr(r.from)) << r.charges;
    } else {
      EXPECT_THAT(lines, IsEmpty()) << r.charges;
    }
    ASSERT_FALSE(reports_.empty());
    EXPECT_THAT(reports_.front().text, HasSubstr("\"spectrumId=5\" at line 2 ")) << r.charges;
  }
  request_.settings.chargeGiven = true;
}

// A spectrum whose precursor gives no peptide mass (0, or below 0) or that
// holds no peak is left out, named with its line; the others are searched.
// Arrays whose length is 0 but that hold values are not what they say.
TEST_F(XmlPeakListTest, MzDataSpectraLeftOutAreNamed) {
  const std::string mz = dataElement(encode({175.119, 262.151}, true, true), 64, "little", "2");
  const std::string in = dataElement(encode({10, 20}, true, true), 64, "little", "2");
  const std::string none = dataElement("", 64, "little", "0");
  struct row {
    std::string spectrum;
    int message;
    std::string named;
  };
  const row rows[] = {
      {spectrum(7, "0", "2", mz, in), ERR_QUERY_MASS_TOO_SMALL, "Peptide mass of -2 is too small"},
      {spectrum(7, "-472.56", "2", mz, in), ERR_QUERY_MASS_TOO_SMALL, "Peptide mass of -947 is too small"},
      {spectrum(7, "636.34", "2", none, none), ERR_SPECTRUM_WITHOUT_IONS, "of your data file holds no fragment ion"},
  };
  for (const row& r : rows) {
    const auto lines = convertXml(mzData(r.spectrum + twoPeaks(), 2), kFormatMzData);
    EXPECT_THAT(lines, ElementsAre(HasSubstr("FROM(636.340000,2+)"))) << r.named;
    ASSERT_THAT(numbers(), ElementsAre(r.message)) << r.named;
    EXPECT_THAT(reports_[0].text, HasSubstr(r.named));
    EXPECT_THAT(reports_[0].text, HasSubstr("\"spectrumId=7")) << reports_[0].text;
    EXPECT_THAT(reports_[0].text, HasSubstr("\" at line 2 ")) << reports_[0].text;
  }
  EXPECT_THAT(convertXml(mzData(spectrum(7, "0", "2", mz, in), 1), kFormatMzData), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_QUERY_MASS_TOO_SMALL, ERR_EVERY_QUERY_LEFT_OUT));
  // A fingerprint's mass that gives no peptide mass is named by its mass.
  const std::string fingerprint = dataElement(encode({50.5, 1416.72}, true, true), 64, "little", "2");
  EXPECT_EQ(convertXml(mzData(spectrum(1, "", "", fingerprint, in), 1), kFormatMzData).size(), 1u);
  ASSERT_THAT(numbers(), ElementsAre(ERR_QUERY_MASS_TOO_SMALL));
  EXPECT_THAT(reports_[0].text, HasSubstr("\"50.5\" at line 2 "));
  // A length of 0 whose arrays hold the spectrum's peaks.
  const std::string zeroMz = dataElement(encode({175.119, 262.151}, true, true), 64, "little", "0");
  const std::string zeroIn = dataElement(encode({10, 20}, true, true), 64, "little", "0");
  EXPECT_THAT(convertXml(mzData(spectrum(7, "636.34", "2", zeroMz, zeroIn) + twoPeaks(), 2), kFormatMzData), IsEmpty());
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(numbers().front(), ERR_XML_WRONG_FORMAT) << reports_.front().text;
  EXPECT_THAT(reports_.front().text, HasSubstr("'data'"));
}

TEST_F(XmlPeakListTest, HostileMzData) {
  const std::string in = dataElement(encode({10, 20}, true, true), 64, "little", "2");
  const std::string mz = encode({175.119, 262.151}, true, true);
  struct hostile {
    const char* what;
    std::string text;
    int message;
  };
  const hostile cases[] = {
      {"truncated base64", mzData(spectrum(5, "636.34", "2", dataElement(mz.substr(0, 13), 64, "little", "2"), in), 1),
       ERR_XML_SYSTEM_FAILED},
      {"more values than the data", mzData(spectrum(5, "636.34", "2", dataElement(mz, 64, "little", "3"), in), 1),
       ERR_XML_WRONG_FORMAT},
      {"a gigabyte declared", mzData(spectrum(5, "636.34", "2", dataElement(mz, 64, "little", "1000000000"), in), 1),
       ERR_XML_WRONG_FORMAT},
      {"arrays of two lengths",
       mzData(spectrum(5, "636.34", "2", dataElement(mz, 64, "little", "2"),
                       dataElement(encode({10}, true, true), 64, "little", "1")), 1),
       ERR_XML_WRONG_FORMAT},
      {"an unreadable length", mzData(spectrum(5, "636.34", "2", dataElement(mz, 64, "little", "x"), in), 1),
       ERR_XML_SYSTEM_FAILED},
      // Numbers are read whole, as the search form reads them.
      {"a precursor in hexadecimal", mzData(spectrum(5, "0x27C", "2", dataElement(mz, 64, "little", "2"), in), 1),
       ERR_XML_WRONG_FORMAT},
      {"a precursor with a decimal comma",
       mzData(spectrum(5, "636,34", "2", dataElement(mz, 64, "little", "2"), in), 1), ERR_XML_WRONG_FORMAT},
      {"an entity", mzData(twoPeaks(), 1, "<!DOCTYPE mzData [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"),
       ERR_XML_SYSTEM_FAILED},
      {"an entity after a 70,000-character comment",
       mzData(twoPeaks(), 1,
              "<!-- " + std::string(70000, 'c') + " -->\n<!DOCTYPE mzData [<!ENTITY x \"" +
                  std::string(100000, 'x') + "\">]>\n"),
       ERR_XML_SYSTEM_FAILED},
      {"a schema of its own",
       "<?xml version=\"1.0\"?><mzData xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:noNamespaceSchemaLocation=\"http://example.invalid/any.xsd\" version=\"1.05\"/>",
       ERR_XML_SYSTEM_FAILED},
      {"not well formed", "<?xml version=\"1.0\"?><mzData version=\"1.05\"><description>", ERR_XML_SYSTEM_FAILED},
      // Another format's document: named as a format that is not read.
      {"an mzML document", "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n  <indexedmzML><mzML/></indexedmzML>\n",
       ERR_PEAK_LIST_FORMAT_NOT_READ},
  };
  for (const hostile& c : cases) {
    EXPECT_THAT(convertXml(c.text, kFormatMzData), IsEmpty()) << c.what;
    ASSERT_FALSE(reports_.empty()) << c.what;
    EXPECT_EQ(numbers().front(), c.message) << c.what << ": " << reports_.front().text;
  }
  EXPECT_THAT(numbers(), ElementsAre(ERR_PEAK_LIST_FORMAT_NOT_READ, ERR_XML_WRONG_FORMAT));
  EXPECT_THAT(reports_.front().text, HasSubstr("mzML format (line 3: <indexedmzML><mzML/></indexedmzML>)"));
  EXPECT_THAT(reports_.back().text, HasSubstr("'indexedmzML' at line 3, col 3"));
}

TEST_F(XmlPeakListTest, BrukerPeakLists) {
  // XML white space around a number is no part of it.
  const std::string peaks = "<?xml version=\"1.0\"?>\n<pklist ver=\"1\"><pk><mass>\n 1000.5\r\n</mass><absi>30</absi></pk>"
                            "<pk><absi>10</absi><mass>1200.7</mass></pk></pklist>\n";
  // A PMF search recognises the document: one query per peak.
  request_.params.searchType = search_params::kPmf;
  request_.fields.set(kFieldSEARCH, "PMF");
  setDefaultCharge(0x100 << 1);
  auto lines = convertXml(peaks);
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("FROM(1200.700000,1+) INTENSITY(10.000000) "));
  std::string many = "<?xml version=\"1.0\"?><pklist>";
  for (int i = 0; i < 1001; ++i) many += "<pk><mass>" + std::to_string(1000 + i) + "</mass><absi>1</absi></pk>";
  EXPECT_THAT(convertXml(many + "</pklist>", kFormatBrukerXml), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_TOO_MANY_QUERIES_FOR_PMF));
  // An MS/MS search: the peaks are the ions of the form's precursor.
  request_.params.searchType = search_params::kMsms;
  request_.fields.set(kFieldSEARCH, "MIS");
  EXPECT_THAT(convertXml(peaks, kFormatBrukerXml), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_FILE_FORMAT_NEEDS_PRECURSOR));
  request_.fields.set(kFieldPRECURSOR, "1500.2");
  lines = convertXml(peaks, kFormatBrukerXml);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(1500.200000,1+) INTENSITY(0.000000) IONS(1000.500000:30,1200.700000:10) "));
  // What the document may not hold.
  const std::pair<std::string, std::string> faults[] = {
      {"<?xml version=\"1.0\"?><peaks/>", "peaks"},
      {"<?xml version=\"1.0\"?><pklist><pk><mass>0</mass><absi>1</absi></pk></pklist>", "mass"},
      {"<?xml version=\"1.0\"?><pklist><pk><mass>1</mass><absi>x</absi></pk></pklist>", "absi"},
      {"<?xml version=\"1.0\"?><pklist><pk><mass>0x3E8</mass><absi>1</absi></pk></pklist>", "mass"},
      {"<?xml version=\"1.0\"?><pklist><pk><mass>1000,5</mass><absi>1</absi></pk></pklist>", "mass"},
      {"<?xml version=\"1.0\"?><pklist><pk><mass>1000.5</mass><absi>30 counts</absi></pk></pklist>", "absi"},
      {"<?xml version=\"1.0\"?><pklist><pk><mass>1<b/></mass></pk></pklist>", "b"},
      {"<?xml version=\"1.0\"?><pklist><pk><mass>100</mass></pk></pklist>", "absi"},
  };
  for (const auto& [text, element] : faults) {
    EXPECT_THAT(convertXml(text, kFormatBrukerXml), IsEmpty()) << text;
    EXPECT_THAT(numbers(), ElementsAre(ERR_XML_WRONG_FORMAT)) << text;
    EXPECT_THAT(reports_.front().text, HasSubstr("'" + element + "'")) << text;
  }
}

// The XML peak lists changed one at a time, as the instrument formats are
// (peak_list_instrument_changes_test.cpp): each change gives the sound
// document's queries, or a numbered message that names its line. Each
// spectrum stands on a line of its own. A title and a heading cannot occur
// in these formats; a qualifier is an element or a cvParam.
struct xml_change {
  const char* what;
  std::string text;
  int message = 0;           // 0: the sound document's queries, and no message
  int line = 0;              // the line the message names
  bool sameQueries = false;  // a spectrum left out: the others' queries all the same
};

std::string replaced(std::string text, const std::string& from, const std::string& to, int nth = 1) {
  std::size_t at = std::string::npos;
  for (int i = 0; i < nth; ++i) at = text.find(from, at + 1);
  if (at == std::string::npos) ADD_FAILURE() << "no " << nth << ". " << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class XmlChangesTest : public XmlPeakListTest {
 protected:
  void checkTable(int format, const std::string& document, std::size_t queries, const std::vector<xml_change>& changes,
                  const std::vector<std::string>& others = {}) {
    const std::vector<std::string> sound = convertXml(document, format);
    ASSERT_THAT(numbers(), IsEmpty()) << (reports_.empty() ? "" : reports_[0].text);
    ASSERT_EQ(sound.size(), queries);
    // After parameter lines at the head of a posted file, each message
    // names the line as the file numbers it, the parser's own included
    // (first: the reports of the table's last change are left to the test).
    for (const xml_change& c : changes) {
      if (c.message == 0) continue;
      convertXml(c.text, format, true);
      const std::string row = std::string(c.what) + " after head lines";
      if (reports_.empty()) {
        ADD_FAILURE() << row << ": no message";
        continue;
      }
      EXPECT_EQ(reports_[0].number, c.message) << row << ": " << reports_[0].text;
      EXPECT_THAT(reports_[0].text,
                  testing::ContainsRegex("line " + std::to_string(c.line + kParameterHeadLines) + "([^0-9]|$)"))
          << row << ": " << reports_[0].text;
    }
    for (const xml_change& c : changes) {
      const std::vector<std::string> lines = convertXml(c.text, format);
      if (c.message == 0) {
        EXPECT_THAT(numbers(), IsEmpty()) << c.what << ": " << (reports_.empty() ? "" : reports_[0].text);
        EXPECT_EQ(lines, sound) << c.what;
        continue;
      }
      if (reports_.empty()) {
        ADD_FAILURE() << c.what << ": no message";
        continue;
      }
      EXPECT_EQ(reports_[0].number, c.message) << c.what << ": " << reports_[0].text;
      EXPECT_THAT(reports_[0].text, testing::ContainsRegex("line " + std::to_string(c.line) + "([^0-9]|$)"))
          << c.what;
      if (c.sameQueries) {
        EXPECT_EQ(lines, others) << c.what;
      }
    }
  }
};

TEST_F(XmlChangesTest, MzData) {
  const std::string mz = dataElement(encode({175.119, 262.151}, true, true), 64, "little", "2");
  const std::string in = dataElement(encode({10, 20}, true, true), 64, "little", "2");
  const std::string first = spectrum(5, "636.34", "2", mz, in);
  const std::string second = spectrum(6, "700.4", "3", mz, in);
  const std::string document = mzData(first + "\n" + second, 2);  // the spectra at lines 2 and 3
  const std::vector<std::string> firstAlone = convertXml(mzData(first, 1), kFormatMzData);
  const std::string precursor = "<cvParam cvLabel=\"psi\" accession=\"PSI:1000040\" name=\"MassToChargeRatio\" "
                                "value=\"700.4\"/>";
  const std::string survey = spectrum(7, "", "", mz, in);
  const std::string none = dataElement("", 64, "little", "0");
  const auto nanArray = [](double value) {
    return dataElement(encode({175.119, value}, true, true), 64, "little", "2");
  };
  checkTable(kFormatMzData, document, 2,
             {
                 {"precursor m/z twice", replaced(document, precursor, precursor + precursor), ERR_XML_WRONG_FORMAT, 3},
                 {"CRLF line ends", withLineEnds(document, "\r\n")},
                 {"no line end after the last line", withLineEnds(document, "\n", false)},
                 {"blank lines and tabs between elements", replaced(document, "\n<spectrum", "\n\n\t<spectrum")},
                 {"unknown element after the peaks",
                  replaced(document, "</intenArrayBinary>", "</intenArrayBinary><extra/>", 2), ERR_XML_SYSTEM_FAILED,
                  3},
                 {"cvParam of another name", replaced(document, precursor,
                                                      precursor + "<cvParam cvLabel=\"psi\" accession=\"PSI:1000042\" "
                                                                  "name=\"Intensity\" value=\"5\"/>")},
                 {"spectrum with no peak", mzData(first + "\n" + spectrum(6, "700.4", "3", none, none), 2),
                  ERR_SPECTRUM_WITHOUT_IONS, 3, true},
                 {"survey scan among MS/MS spectra", mzData(first + "\n" + survey, 2), ERR_MZDATA_SPECTRUM_PASSED_OVER,
                  3, true},
                 {"survey scan before the MS/MS spectra", mzData(survey + "\n" + first, 2),
                  ERR_MZDATA_SPECTRUM_PASSED_OVER, 2, true},
                 {"m/z NaN", mzData(first + "\n" + spectrum(6, "700.4", "3", nanArray(std::nan("")), in), 2),
                  ERR_MZDATA_VALUE_NOT_A_NUMBER, 3},
                 {"m/z infinite",
                  mzData(first + "\n" + spectrum(6, "700.4", "3", nanArray(HUGE_VAL), in), 2),
                  ERR_MZDATA_VALUE_NOT_A_NUMBER, 3},
                 {"intensity NaN", mzData(first + "\n" + spectrum(6, "700.4", "3", mz, nanArray(std::nan(""))), 2),
                  ERR_MZDATA_VALUE_NOT_A_NUMBER, 3},
             },
             firstAlone);
  ASSERT_FALSE(reports_.empty());
  EXPECT_THAT(reports_[0].text, HasSubstr("Value 2 of the intensity array that ends at line 3 of your mzData file is "
                                          "NaN"));
}

// A fingerprint search of a document with a survey scan and MS/MS spectra
// searches the survey scan's masses; the MS/MS spectra are named and
// passed over. An MS/MS search of it, the MS/MS spectra.
TEST_F(XmlChangesTest, MzDataSpectraOfTheSearchsKind) {
  const std::string mz = dataElement(encode({1416.72, 1623.81}, true, true), 64, "little", "2");
  const std::string in = dataElement(encode({10, 20}, true, true), 64, "little", "2");
  const std::string document =
      mzData(spectrum(1, "", "", mz, in) + "\n" + spectrum(2, "700.4", "2", mz, in) + "\n", 2);
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(0x100 << 1);
  auto lines = convertXml(document, kFormatMzData);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(1416.720000,1+) INTENSITY(10.000000) "));
  ASSERT_THAT(numbers(), ElementsAre(ERR_MZDATA_SPECTRUM_PASSED_OVER));
  EXPECT_THAT(reports_[0].text, HasSubstr("\"spectrumId=2\" at line 3 of your mzData file is not searched: its "
                                          "precursorList is given"));
  request_.params.searchType = search_params::kMsms;
  lines = convertXml(document, kFormatMzData);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(700.400000,2+) "));
  ASSERT_THAT(numbers(), ElementsAre(ERR_MZDATA_SPECTRUM_PASSED_OVER));
  EXPECT_THAT(reports_[0].text, HasSubstr("\"spectrumId=1\" at line 2 of your mzData file is not searched: its "
                                          "precursorList is not given"));
}

// A fingerprint's mass given again is searched once, as a mass list's
// line is: named by the pk element's line or the array value.
TEST_F(XmlChangesTest, FingerprintMassesGivenAgainAreSearchedOnce) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(0x100 << 1);
  const auto pklist = [](const std::string& masses) {
    std::string text = "<?xml version=\"1.0\"?>\n<pklist>\n";
    for (const std::string mass : {"1416.72", "1623.81"}) text += "<pk><mass>" + mass + "</mass><absi>10</absi></pk>\n";
    return text + masses + "</pklist>\n";
  };
  const std::vector<std::string> bruker = convertXml(pklist(""), kFormatBrukerXml);
  ASSERT_EQ(bruker.size(), 2u);
  EXPECT_EQ(convertXml(pklist("<pk><mass>1416.720</mass><absi>30</absi></pk>\n"), kFormatBrukerXml), bruker);
  ASSERT_THAT(numbers(), ElementsAre(ERR_FINGERPRINT_MASS_TWICE));
  EXPECT_THAT(reports_[0].text, HasSubstr("Line 5 of your data gives the mass 1416.72 again (first at line 3)"));

  const auto survey = [](const std::vector<double>& masses) {
    const std::string count = std::to_string(masses.size());
    const std::vector<double> intensities(masses.size(), 10);
    return mzData(spectrum(1, "", "", dataElement(encode(masses, true, true), 64, "little", count),
                           dataElement(encode(intensities, true, true), 64, "little", count)),
                  1);
  };
  const std::vector<std::string> mz = convertXml(survey({1416.72, 1623.81}), kFormatMzData);
  ASSERT_EQ(mz.size(), 2u);
  EXPECT_EQ(convertXml(survey({1416.72, 1623.81, 1416.72}), kFormatMzData), mz);
  ASSERT_THAT(numbers(), ElementsAre(ERR_FINGERPRINT_ARRAY_MASS_TWICE));
  EXPECT_THAT(reports_[0].text, HasSubstr("Value 3 of the m/z array that ends at line 2 of your mzData file gives the "
                                          "mass 1416.72 again (first as value 1)"));
}

TEST_F(XmlChangesTest, BrukerPeakList) {
  request_.params.searchType = search_params::kMsms;
  request_.fields.set(kFieldSEARCH, "MIS");
  request_.fields.set(kFieldPRECURSOR, "800.4");
  const std::string document = "<?xml version=\"1.0\"?>\n<pklist>\n<pk><mass>175.119</mass><absi>10</absi></pk>\n"
                               "<pk><mass>262.151</mass><absi>20</absi></pk>\n</pklist>\n";
  checkTable(kFormatBrukerXml, document, 1,
             {
                 {"mass twice", replaced(document, "<mass>262.151</mass>", "<mass>262.151</mass><mass>300.2</mass>"),
                  ERR_XML_WRONG_FORMAT, 4},
                 {"intensity twice", replaced(document, "<absi>10</absi>", "<absi>10</absi><absi>12</absi>"),
                  ERR_XML_WRONG_FORMAT, 3},
                 {"peak without its intensity", replaced(document, "<absi>20</absi>", ""), ERR_XML_WRONG_FORMAT, 4},
                 {"list with no peak", "<?xml version=\"1.0\"?>\n<pklist>\n</pklist>\n", ERR_SPECTRUM_WITHOUT_IONS, 3},
                 {"unknown element in a peak", replaced(document, "<absi>10</absi>", "<absi>10</absi><snr>4</snr>")},
                 {"blank lines and tabs between elements", replaced(document, "\n<pk>", "\n\n\t<pk>")},
                 {"CRLF line ends", withLineEnds(document, "\r\n")},
                 {"CR line ends", withLineEnds(document, "\r")},
                 {"no line end after the last line", withLineEnds(document, "\n", false)},
             });
  request_.fields.unset(kFieldPRECURSOR);
}

}  // namespace
}  // namespace vendrax::front_test
