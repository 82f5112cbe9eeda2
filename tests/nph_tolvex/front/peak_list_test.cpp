// The peak-list conversion: the generic format, the PMF mass lists and the
// recognition of the format, from the uploaded ".tmp" file to the query
// files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/upload_test_support.h"

namespace vendrax::front_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::int32_t kCharge1 = 0x100 << 1;

// A block without peak lines is a sequence query of its precursor (and
// qualifiers); an MS/MS ion search has nothing of it to score: left out,
// named, and a file of nothing else is refused.
TEST_F(PeakListTest, BlockWithoutIonsIsASequenceQueryButNoMsmsSpectrum) {
  const std::string block = "BEGIN IONS\nTITLE=bare\nPEPMASS=500.5 1200\nCHARGE=2+ and 3+\nEND IONS\n";
  request_.params.searchType = search_params::kSequenceQuery;
  auto lines = convert(block);
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(500.500000,2+,3+) INTENSITY(1200.000000) "));
  EXPECT_THAT(lines[0], Not(HasSubstr("IONS(")));
  request_.params.searchType = search_params::kMsms;
  EXPECT_THAT(convert(block), IsEmpty());
  ASSERT_THAT(numbers(), ElementsAre(ERR_SPECTRUM_WITHOUT_IONS, ERR_EVERY_QUERY_LEFT_OUT));
  EXPECT_THAT(reports_[0].text, HasSubstr("\"bare\" at line 1 of your data file holds no fragment ion"));
  reports_.clear();
  lines = convert(block + "BEGIN IONS\nPEPMASS=600.3\n175.119 10\nEND IONS\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_SPECTRUM_WITHOUT_IONS));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(600.300000,2+) "));
}

// Each block has only its own title: one without TITLE= has none, never the
// title of the block before it (its matches would be listed under another
// spectrum's name); the first such block after a titled one is named.
TEST_F(PeakListTest, BlocksTakeFormChargeOwnToleranceAndOnlyTheirOwnTitle) {
  const auto lines = convert(
      "BEGIN IONS\nTITLE=first one\nPEPMASS=400.2\nTOL=20\nTOLU=ppm\n175.119 10\n262.151 20\nEND IONS\n"
      "BEGIN IONS\nPEPMASS=600.3\nCHARGE=3+\n175.119 10\nEND IONS\n"
      "BEGIN IONS\nPEPMASS=700.3\n175.119 10\nEND IONS\n");
  ASSERT_THAT(numbers(), ElementsAre(ERR_SPECTRUM_WITHOUT_TITLE));
  EXPECT_THAT(reports_[0].text, HasSubstr("The spectrum at line 9 of your data file has no TITLE= line: it is listed "
                                          "without a title, not under \"first one\""));
  // Sorted by relative mass.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(400.200000,2+) "));
  EXPECT_THAT(lines[0], HasSubstr("TITLE(first%20one) peptol(20,ppm) "));
  EXPECT_THAT(lines[0], HasSubstr("IONS(175.119000:10,262.151000:20) "));
  EXPECT_THAT(lines[1], HasSubstr("FROM(700.300000,2+) "));
  EXPECT_THAT(lines[2], HasSubstr("FROM(600.300000,3+) "));
  for (const std::string& line : {lines[1], lines[2]}) {
    EXPECT_THAT(line, Not(HasSubstr("TITLE(")));
    EXPECT_THAT(line, Not(HasSubstr("peptol(")));
  }
}

// A block gives each key that holds one value once: a second line is
// refused naming both, never searched in place of the first (a second COMP=
// would drop what the first excludes). Keys that add up add up.
TEST_F(PeakListTest, AKeyGivenTwiceInABlockIsRefusedByItsLine) {
  request_.params.searchType = search_params::kSequenceQuery;
  const auto lines =
      convert("BEGIN IONS\nPEPMASS=814.9\nCHARGE=2+\nCHARGE=3+\nSEQ=n-NF\nSEQ=c-K\nIT_MODS=Oxidation (M)\n"
              "IT_MODS=Phospho (ST)\nEND IONS\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(814.900000,2+,3+) "));
  EXPECT_THAT(lines[0], HasSubstr("seq(n-NF) seq(c-K) IT_MODS(Oxidation%20%28M%29,Phospho%20%28ST%29) "));
  EXPECT_THAT(convert("BEGIN IONS\nPEPMASS=814.9\nCOMP=0[L]\n# the composition\nCOMP=1[K]\nEND IONS\n"), IsEmpty());
  ASSERT_THAT(numbers(), ElementsAre(ERR_SPECTRUM_KEY_TWICE));
  EXPECT_EQ(reports_[0].text.substr(0, reports_[0].text.find(" [")),
            "Line 5 of your data file gives COMP= a second time in one spectrum (first at line 3): give each of its "
            "keys once");
  // Each block has its own keys.
  reports_.clear();
  EXPECT_EQ(convert("BEGIN IONS\nTITLE=a\nPEPMASS=814.9\nEND IONS\nBEGIN IONS\nTITLE=b\nPEPMASS=814.9\nEND IONS\n").size(),
            2u);
  EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(PeakListTest, QuerySyntaxAndBareMasses) {
  request_.params.searchType = search_params::kSequenceQuery;
  const auto lines = convert("# comment\n1023.4 INTENSITY(50)\n\n1023.4 FROM(512.7,2+) TITLE(a b)\n1500.5 30\n");
  EXPECT_THAT(numbers(), IsEmpty());
  // Sorted by relative mass: 1023.4 at 2+ is the heaviest.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1023.4 FROM(512.7,2+) TITLE(a%20b)");
  EXPECT_THAT(lines[1], HasSubstr("FROM(1023.400000,2+)  INTENSITY(50)"));
  EXPECT_THAT(lines[2], HasSubstr("FROM(1500.500000,2+) INTENSITY(30.000000)"));
}

TEST_F(PeakListTest, NamesOfBlocksAreCollectedForTheSearch) {
  convert("BEGIN IONS\nPEPMASS=500.5\nIT_MODS= Oxidation%20%28M%29, Phospho%20%28ST%29 ,\tAcetyl (K)\n"
          "INSTRUMENT= ESI-TRAP \n175.119 10\nEND IONS\n");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_THAT(request_.params.queryOnlyModNames,
              ElementsAre("Oxidation%20%28M%29", "Phospho%20%28ST%29", "Acetyl (K)"));
  EXPECT_THAT(request_.params.instrumentNames, ElementsAre("ESI-TRAP"));
}

TEST_F(PeakListTest, FaultsOfTheGenericFormat) {
  struct fault {
    std::string text;
    int message;
  };
  std::string manyIons = "BEGIN IONS\nPEPMASS=500.5\n";
  for (int i = 0; i < file_upload::kMaxPeaks; ++i) manyIons += std::to_string(100 + i) + " 1\n";
  const fault faults[] = {
      {"BEGIN IONS\nCHARGE=2+\nEND IONS\n", ERR_MISSING_PEPMASS},
      {"BEGIN IONS\n175.119 10\nEND IONS\n", ERR_MISSING_PEPMASS},
      {"BEGIN IONS\nPEPMASS=\nEND IONS\n", ERR_MISSING_PEPMASS},
      {"BEGIN IONS\nPEPMASS=500.5\nFOO=1\n175.119 10\nEND IONS\n", ERR_INVALID_EMBEDDED_PARAM},
      {"BEGIN IONS\nPEPMASS=500.5\n175.119 10\n", ERR_MISSING_END_IONS},
      {"BEGIN IONS\nPEPMASS=500.5\n", ERR_MISSING_END_IONS},
      {"BEGIN IONS\nPEPMASS=500.5\n175.119\nEND IONS\n", ERR_NO_ION_INTENSITY},
      {"BEGIN IONS\nPEPMASS=500.5\n175.119 -3\nEND IONS\n", ERR_NOT_AN_ION_INTENSITY},
      {"abc\n", ERR_INVALID_QUERY_LINE},
      {"SEQ(ACD)\n", ERR_INVALID_QUERY_LINE},
      {manyIons + "END IONS\n", ERR_TOO_MANY_IONS},
      {std::string(file_upload::kLineRoom, '1') + "\n", ERR_LINE_TOO_LONG},
      // Intensities and masses that read as an infinity or NaN.
      {"BEGIN IONS\nPEPMASS=751.36 nan\n175.119 10\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=751.36 -inf\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"1000 INTENSITY(nan)\n", ERR_INVALID_QUERY_LINE},
      {"1000 FROM(500.5,2+) INTENSITY(1e999)\n", ERR_INVALID_QUERY_LINE},
      {"1000 nan\n", ERR_INVALID_QUERY_LINE},
      {"nan TITLE(x)\n", ERR_INVALID_QUERY_LINE},
      // Numbers that are not numbers as a whole.
      {"BEGIN IONS\nPEPMASS=500,5\n175.119 10\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=500.5\nTOL=2,5\n175.119 10\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"1234,5\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=500.5\n175,119 10\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=500.5\n175.119 1O\nEND IONS\n", ERR_NOT_AN_ION_INTENSITY},
      {"1234.5 20 3\n", ERR_INVALID_QUERY_LINE},
      {"1000x INTENSITY(2)\n", ERR_INVALID_QUERY_LINE},
      // A ")" in a header value that goes into the query line as it is.
      {"BEGIN IONS\nPEPMASS=500.5\nSEQ=PEP) TAG(0,PEP,1)\n175.119 10\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=500.5\nTAG=0,PEP,1) IONS(200:1)\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=500.5\nETAG=0,PEP,1)\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=500.5\nCOMP=2[C]) SEQ(X)\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=500.5\nSCANS=3) PEPTOL(9,Da)\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      {"BEGIN IONS\nPEPMASS=500.5\nRTINSECONDS=1) INTENSITY(9)\nEND IONS\n", ERR_INVALID_QUERY_LINE},
      // A block's or a line's own tolerance beyond the form's limit (10 Da
      // for an MS/MS search).
      {"BEGIN IONS\nPEPMASS=500.5\nTOL=1000000\nTOLU=kDa\n175.119 10\nEND IONS\n", ERR_PEPTOL_TOO_BIG},
      {"BEGIN IONS\nPEPMASS=500.5\nTOL=1e308\nEND IONS\n", ERR_PEPTOL_TOO_BIG},
      {"BEGIN IONS\nPEPMASS=500.5\nTOL=10.01\n175.119 10\nEND IONS\n", ERR_PEPTOL_TOO_BIG},
  };
  for (const fault& f : faults) {
    reports_.clear();
    file_upload upload(request_, queries_, resultsFolder_);
    upload.run = upload_.run;
    makeTempFile(".tmp", f.text);
    upload.convertPeakList();
    EXPECT_EQ(reports_.empty() ? 0 : numbers().front(), f.message) << f.text.substr(0, 60);
    EXPECT_EQ(readAll(upload.dataFiles().front()), "") << f.text.substr(0, 60);
  }
  // Faults that the check of each line made finds (their messages end the
  // search).
  const fault lineFaults[] = {
      {"BEGIN IONS\nPEPMASS=500.5\n175.119 nan\nEND IONS\n", ERR_NOT_AN_ION_INTENSITY},
      {"1000 PEPTOL(11,Da) IONS(175.119:10)\n", ERR_PEPTOL_TOO_BIG},
  };
  for (const fault& f : lineFaults) {
    reports_.clear();
    convert(f.text);
    EXPECT_EQ(numbers(), std::vector<int>{f.message}) << f.text;
  }
}

// A spectrum's own charge that cannot be searched is named with the spectrum
// and its line: left out of the charges it is searched at, the form's taking
// its place when it leaves none; under "from file" the search is refused.
TEST_F(PeakListTest, ASpectrumsUnusableChargeIsNamedAndNeverSearched) {
  struct row {
    const char* charge;
    bool chargeGiven;
    int message;
    const char* from;  // the charges of the query line, when one is written
  };
  const row rows[] = {
      {"12+", true, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(500.500000,2+)"},
      {"0", true, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(500.500000,2+)"},
      {"3+ and 12+", true, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(500.500000,3+)"},
      {"3+ and 12+", false, ERR_SPECTRUM_CHARGE_NOT_USED, "FROM(500.500000,3+)"},
      {"12+", false, ERR_SPECTRUM_CHARGE_UNUSABLE, nullptr},
      {"0", false, ERR_SPECTRUM_CHARGE_UNUSABLE, nullptr},
      {"2.5+", false, ERR_SPECTRUM_CHARGE_UNUSABLE, nullptr},
      {"2+x", false, ERR_SPECTRUM_CHARGE_UNUSABLE, nullptr},
  };
  for (const row& r : rows) {
    reports_.clear();
    request_.settings.chargeGiven = r.chargeGiven;
    const auto lines =
        convert(std::string("BEGIN IONS\nTITLE=s1\nPEPMASS=500.5\nCHARGE=") + r.charge + "\n175.119 10\nEND IONS\n");
    EXPECT_EQ(numbers(), std::vector<int>{r.message}) << r.charge << " " << r.chargeGiven;
    if (r.from != nullptr) {
      ASSERT_EQ(lines.size(), 1u) << r.charge;
      EXPECT_THAT(lines[0], HasSubstr(r.from)) << r.charge;
    } else {
      EXPECT_THAT(lines, IsEmpty()) << r.charge;
    }
  }
  request_.settings.chargeGiven = true;
  // A charge written as a whole number in another way is that charge.
  const std::pair<const char*, const char*> spellings[] = {
      {"2.0+", "2+"}, {"2.0", "2+"}, {"02+", "2+"}, {"02", "2+"}, {"+3", "3+"}, {"3.", "3+"}, {"2.0- and 03+", "2-,3+"}};
  for (const auto& [charge, read] : spellings) {
    reports_.clear();
    const auto lines = convert(std::string("BEGIN IONS\nPEPMASS=500.5\nCHARGE=") + charge + "\n175.119 10\nEND IONS\n");
    EXPECT_THAT(numbers(), IsEmpty()) << charge;
    ASSERT_EQ(lines.size(), 1u) << charge;
    EXPECT_THAT(lines[0], HasSubstr(std::string("FROM(500.500000,") + read + ") ")) << charge;
  }
}

// A spectrum's own PEPMASS=, TOL= and TOLU= lines that give no value the
// search can use are refused naming that line and its fault, never read as
// a missing line, the form's unit or the program's rewrite of the line.
TEST_F(PeakListTest, SpectrumHeaderValuesThatNameNothingAreRefusedByTheirLine) {
  struct row {
    const char* header;
    int message;
    const char* named;
  };
  const row rows[] = {
      {"PEPMASS=inf", ERR_PEPMASS_NOT_A_PRECURSOR,
       "The PEPMASS= line 3 of your data file gives no precursor m/z that can be searched: PEPMASS=inf."},
      {"PEPMASS=nan 20", ERR_PEPMASS_NOT_A_PRECURSOR, "line 3 "},
      {"PEPMASS=1e400", ERR_PEPMASS_NOT_A_PRECURSOR, "line 3 "},
      {"PEPMASS=x", ERR_PEPMASS_NOT_A_PRECURSOR, "line 3 "},
      {"PEPMASS=0", ERR_PEPMASS_NOT_A_PRECURSOR, "line 3 "},
      {"TOL=0", ERR_SPECTRUM_TOLERANCE_NOT_ABOVE_ZERO,
       "The TOL= line 3 of your data file gives the peptide tolerance 0, which is not above 0"},
      {"TOL= -0.5 ", ERR_SPECTRUM_TOLERANCE_NOT_ABOVE_ZERO, "tolerance -0.5, which"},
      {"TOLU=mDa", ERR_SPECTRUM_TOLERANCE_UNIT_UNKNOWN,
       "The TOLU= line 3 of your data file names no tolerance unit: mDa. Write one of %, mmu, ppm, Da or kDa"},
      {"TOLU=Th", ERR_SPECTRUM_TOLERANCE_UNIT_UNKNOWN, "no tolerance unit: Th."},
      {"TOLU=", ERR_SPECTRUM_TOLERANCE_UNIT_UNKNOWN, "no tolerance unit: ."},
  };
  for (const row& r : rows) {
    reports_.clear();
    const auto lines =
        convert(std::string("BEGIN IONS\nTITLE=s1\n") + r.header + "\nPEPMASS=500.5\nTOL=1\n175.119 10\nEND IONS\n");
    EXPECT_THAT(lines, IsEmpty()) << r.header;
    EXPECT_THAT(numbers(), ElementsAre(r.message)) << r.header;
    if (!reports_.empty()) {
      EXPECT_THAT(reports_.front().text, HasSubstr(r.named)) << r.header;
    }
  }
  // A unit with blanks around it is that unit; a tolerance however small is
  // searched as written, not as its first six decimals.
  reports_.clear();
  const auto lines = convert("BEGIN IONS\nPEPMASS=500.5\nTOL=20\nTOLU= ppm\t\n175.119 10\nEND IONS\n"
                             "BEGIN IONS\nPEPMASS=600.5\nTOL=0.0000001\n175.119 10\nEND IONS\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("peptol(20,ppm) "));
  upload_.readQueryFile(0);
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(queries_.countQueries(), 2);
  EXPECT_EQ(queries_.queryAt(2)->tolerance, 0.0000001);
  EXPECT_EQ(queries_.queryAt(2)->toleranceUnit, kToleranceDa);
}

// A fragment ion no fragment can match (up to 0.1 Da widened by the
// fragment tolerance) is left out with a warning naming the first such line,
// never called a negative mass.
TEST_F(PeakListTest, IonsNoFragmentCanMatchAreNamedByTheirLine) {
  request_.params.fragmentTolerance = 0.5;
  request_.params.fragmentToleranceUnit = kToleranceDa;
  const auto lines = convert("BEGIN IONS\nPEPMASS=500.5\n.5 12.5\n175.119 10\n0 3\nEND IONS\n"
                             "BEGIN IONS\nPEPMASS=600.5\n0.6 1\n175.119 10\nEND IONS\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_FRAGMENT_IONS_TOO_SMALL));
  EXPECT_THAT(reports_.front().text, HasSubstr("Fragment ions of 0.6 Da or less cannot be matched by this search and are "
                                               "left out; the first is on line 3 of your data file: .5 12.5"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("IONS(175.119000:10) "));
  EXPECT_THAT(lines[1], HasSubstr("IONS(175.119000:10) "));
}

// A peak list saved in UTF-16 is named as such, with or without its byte
// order mark, never read as a line of other characters or as no data.
TEST_F(PeakListTest, Utf16PeakListsAreNamed) {
  const auto utf16 = [](const std::string& text, bool bigEndian) {
    std::string out;
    for (const char c : text) {
      out += bigEndian ? '\0' : c;
      out += bigEndian ? c : '\0';
    }
    return out;
  };
  const std::string spectrum = "BEGIN IONS\r\nPEPMASS=500.5\r\n175.119 10\r\nEND IONS\r\n";
  const std::string cases[] = {"\xFF\xFE" + utf16(spectrum, false), "\xFE\xFF" + utf16(spectrum, true),
                               utf16("1234.5\r\n2000.1\r\n", false), utf16("1234.5\r\n", true)};
  for (const std::string& text : cases) {
    reports_.clear();
    EXPECT_THAT(convert(text), IsEmpty());
    ASSERT_THAT(numbers(), ElementsAre(ERR_PEAK_LIST_UTF16)) << text.size();
    EXPECT_THAT(reports_.front().text, HasSubstr("Your data file is written in UTF-16 ("));
  }
}

// A file saved as UTF-8 with a byte order mark is read alike whether its
// parameter lines or its data come first.
TEST_F(PeakListTest, ByteOrderMarkBeforeParameterLines) {
  readBody("--b\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"marked.mgf\"\r\n\r\n"
           "\xEF\xBB\xBFTOL=1\r\nCOM=marked\r\nBEGIN IONS\r\nPEPMASS=500.5\r\n175.119 10\r\nEND IONS\r\n"
           "\r\n--b--\r\n",
           "multipart/form-data; boundary=b");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(item("TOL"), "1");
  EXPECT_EQ(item("COM"), "marked");
  upload_.convertPeakList();
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(upload_.storedQueryCount(), 1);
}

// What the faults above refuse, at its limits, is read.
TEST_F(PeakListTest, HeaderValuesAndTolerancesWithinTheirLimits) {
  const auto lines = convert(
      "BEGIN IONS\nPEPMASS=500.5 0\nTOL=10\nTOLU=Da\nSEQ=n-AC\nSCANS=3-4\n175.119 10\nEND IONS\n"
      "1000 PEPTOL(10,Da) INTENSITY(0)\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("peptol(10,Da) seq(n-AC) IONS(175.119000:10) SCANS(3-4) "));
  EXPECT_THAT(lines[1], HasSubstr(" PEPTOL(10,Da) INTENSITY(0)"));
}

// However long a number is written, its qualifier keeps its ")" and the
// qualifiers after it stay their own.
TEST_F(PeakListTest, LongNumbersAreWrittenWhole) {
  request_.params.searchType = search_params::kSequenceQuery;
  const auto lines = convert("BEGIN IONS\nTITLE=kept\nPEPMASS=500.5 1e70\nEND IONS\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("0.000000) TITLE(kept) "));
  upload_.readQueryFile(0);
  ASSERT_EQ(queries_.countQueryInfos(), 1);
  EXPECT_EQ(queries_.queryInfoAt(1)->title, "kept");
  EXPECT_EQ(queries_.queryInfoAt(1)->intensity, 1e70);
}

// An upload without any data is the user's mistake: the search has no
// queries, and no server path is shown.
TEST_F(PeakListTest, EmptyUploadHasNoQueries) {
  readBody("--b\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"empty.mgf\"\r\n\r\n\r\n"
           "--b\r\nContent-Disposition: form-data; name=\"FORMAT\"\r\n\r\nTolvex generic\r\n--b--\r\n",
           "multipart/form-data; boundary=b");
  EXPECT_THAT(numbers(), IsEmpty());
  upload_.convertPeakList();
  ASSERT_THAT(numbers(), ElementsAre(ERR_NO_QUERIES));
  EXPECT_THAT(reports_.front().text, Not(HasSubstr(folder_.path())));
}

TEST_F(PeakListTest, DemoSpectraBecomeOneQueryEach) {
  const char* root = std::getenv("TOLVEX_SHARED_DATA");
  const std::string demo = std::string(root ? root : "") + "/yeast/demo.mgf";
  if (!root || !exists(demo)) GTEST_SKIP() << "shared test data not found: TOLVEX_SHARED_DATA/yeast/demo.mgf";
  const std::string text = readAll(demo);
  std::size_t spectra = 0;
  for (std::size_t at = text.find("BEGIN IONS"); at != std::string::npos; at = text.find("BEGIN IONS", at + 1)) ++spectra;
  request_.options.SplitNumberOfQueries = 40;
  const auto lines = convert(text);
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(lines.size(), spectra);
  EXPECT_THAT(lines.front(), HasSubstr("TITLE(demo"));
  // Read back block by block: every spectrum once, no block over 40 queries.
  std::size_t read = 0;
  for (int block = 0; block < static_cast<int>(upload_.dataFiles().size()); ++block) {
    queries_.clear();
    upload_.readQueryFile(block);
    EXPECT_LE(queries_.countQueries(), 40 + 1);  // a line may take the block past its limit
    read += static_cast<std::size_t>(queries_.countQueryInfos());
  }
  EXPECT_EQ(read, spectra);
  EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(PeakListTest, PmfMassList) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(kCharge1);
  const auto lines = convert("# masses\n1234.5;200\n2000.1\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(1234.500000,1+) INTENSITY(200.000000)"));
  EXPECT_EQ(lines[1].substr(lines[1].find("FROM")), "FROM(2000.100000,1+) ");
  // An intensity or mass that reads as NaN or an infinity is refused.
  for (const char* text : {"1234.5;nan\n", "inf 20\n"}) {
    reports_.clear();
    EXPECT_THAT(convert(text), IsEmpty()) << text;
    EXPECT_THAT(numbers(), ElementsAre(ERR_INVALID_QUERY_LINE)) << text;
  }
}

TEST_F(PeakListTest, PmfOfMoreThanAThousandMasses) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(kCharge1);
  std::string text;
  for (int i = 0; i < 1001; ++i) text += std::to_string(1000 + i) + "\n";
  convert(text);
  EXPECT_THAT(numbers(), Contains(ERR_TOO_MANY_QUERIES_FOR_PMF));
}

// Mass lines without fragment ions in an MS/MS search are a PMF search in
// disguise: said, refused from 1000 queries on, and always in an
// error-tolerant search.
TEST_F(PeakListTest, QueriesWithoutIonsInAnMsmsSearch) {
  std::string text;
  for (int i = 0; i < 999; ++i) text += std::to_string(1000 + i) + "\n";
  convert(text);
  ASSERT_THAT(numbers(), ElementsAre(ERR_MSMS_SEARCH_WITHOUT_IONS));
  EXPECT_THAT(reports_[0].text, HasSubstr("No query of this MS/MS ion search holds a fragment ion"));
  reports_.clear();
  convert("1000 FROM(500.5,2+,3+)\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_MSMS_SEARCH_WITHOUT_IONS));
  reports_.clear();
  convert(text + "2000\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_TOO_MANY_QUERIES_FOR_PMF));
  reports_.clear();
  request_.params.singlePassErrorTolerant = true;
  convert("1000\n");
  EXPECT_THAT(numbers(), ElementsAre(ERR_PMF_NOT_ALLOWED_WITH_NEW_ET));
  reports_.clear();
  convert("BEGIN IONS\nPEPMASS=500.5\n175.119 10\nEND IONS\n");
  EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(PeakListTest, PmfTablesRecognisedByContent) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(kCharge1);
  auto lines = convert("/#########################\nAnalysis Data Report\nPeak    Mass    Intensity\n"
                       "1 1000.5 30\n2 1200.7 0\n3 1400.2 10\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("FROM(1400.200000,1+) INTENSITY(10.000000)"));
  lines = convert("\"Peak Table\"\nx\nCenter X\nSTD.Misc\n1000.5 30\nskipped 1\n1200.7\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(lines[1].find("FROM")), "FROM(1200.700000,1+) ");  // no intensity
}

// Every number of a PMF list is read whole: a decimal comma, text after a
// number, a number written otherwise or a third word refuses the line,
// naming it, where reading its first digits would search another mass.
TEST_F(PeakListTest, PmfNumbersAreReadWhole) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(kCharge1);
  const std::string report = "/#########################\nAnalysis Data Report\nPeak    Mass    Intensity\n";
  const std::string table = "\"Peak Table\"\nx\nCenter X\nSTD.Misc\n";
  const std::pair<std::string, std::string> cases[] = {
      {"1416,7216 100\n", "1 of your data. Line is 1416,7216 100"},
      {"# list\n1416,7216;100\n", "2 of your data. Line is 1416,7216;100"},
      {"1234.5;200;7\n", "1 of your data. Line is 1234.5;200;7"},
      {"1234.5abc 20\n", "1 of your data. Line is 1234.5abc 20"},
      {"0x4D2\n", "1 of your data. Line is 0x4D2"},
      {",;:\n", "1 of your data. Line is ,;:"},
      {report + "1 1416,72 100\n", "4 of your data. Line is 1 1416,72 100"},
      {report + "1 1416.72 1e2x\n", "4 of your data. Line is 1 1416.72 1e2x"},
      {report + "1 1416.72\n", "4 of your data. Line is 1 1416.72"},
      {table + "1416,7216 100\n", "5 of your data. Line is 1416,7216 100"},
  };
  for (const auto& [text, named] : cases) {
    reports_.clear();
    EXPECT_THAT(convert(text), IsEmpty()) << text;
    ASSERT_THAT(numbers(), ElementsAre(ERR_INVALID_QUERY_LINE)) << text;
    EXPECT_THAT(reports_.front().text, HasSubstr("Invalid command/mass at line " + named)) << text;
  }
  // Separators, signs, exponents and CRLF line ends are read as written.
  reports_.clear();
  const auto lines = convert("1234.5;200\r\n+1.5e3\t20\r\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(1234.500000,1+) INTENSITY(200.000000)"));
  EXPECT_THAT(lines[1], HasSubstr("FROM(1500.000000,1+) INTENSITY(20.000000)"));
}

// A spectrum or mass that gives no peptide mass within the limits at any of
// its charges is left out, named with its line, and the search goes on
// with the others; a file of nothing else is refused saying so, not as one
// without data.
TEST_F(PeakListTest, QueriesThatGiveNoPeptideMassAreNamed) {
  const std::string good = "BEGIN IONS\nTITLE=good\nPEPMASS=636.34\n175.119 10\nEND IONS\n";
  struct row {
    std::string text;
    int message;
    std::string named;
  };
  const row rows[] = {
      {"BEGIN IONS\nPEPMASS=-636.34\n175.119 10\nEND IONS\n", ERR_QUERY_MASS_TOO_SMALL,
       "Peptide mass of -1274 is too small. The minimum mass allowed is 100. (Or incorrect data format) "
       "The query \"PEPMASS=-636.34\" at line 1 "},
      // The decimal point lost: 127,266 Da at 2+.
      {"BEGIN IONS\nTITLE=lost point\nPEPMASS=63634\n175.119 10\nEND IONS\n", ERR_QUERY_MASS_TOO_BIG,
       "Peptide mass of 127265 is too big. The maximum mass allowed is 110000. (Or incorrect data format) "
       "The query \"lost point\" at line 1 "},
      {"BEGIN IONS\nTITLE=small\nPEPMASS=50\n175.119 10\nEND IONS\n", ERR_QUERY_MASS_TOO_SMALL, "\"small\" at line 1 "},
      {"# bare masses\n40.5 10\n", ERR_QUERY_MASS_TOO_SMALL, "\"40.5 10\" at line 2 "},
  };
  for (const row& r : rows) {
    reports_.clear();
    EXPECT_EQ(convert(r.text + good).size(), 1u) << r.text;
    ASSERT_THAT(numbers(), ElementsAre(r.message)) << r.text;
    EXPECT_THAT(reports_[0].text, HasSubstr(r.named));
    EXPECT_THAT(reports_[0].text, HasSubstr("of your data file is left out of the search"));
    // Alone, nothing is left to search.
    reports_.clear();
    EXPECT_THAT(convert(r.text), IsEmpty()) << r.text;
    EXPECT_THAT(numbers(), ElementsAre(r.message, ERR_EVERY_QUERY_LEFT_OUT)) << r.text;
  }
  // Comments alone are no data, as before.
  reports_.clear();
  EXPECT_THAT(convert("# nothing\n"), IsEmpty());
  EXPECT_THAT(numbers(), IsEmpty());
  // A block whose ion lines hold only masses of 0 has no fragment ion.
  reports_.clear();
  EXPECT_EQ(convert(good + "BEGIN IONS\nTITLE=zeros\nPEPMASS=500.5\n0 10\nEND IONS\n").size(), 1u);
  ASSERT_THAT(numbers(), ElementsAre(ERR_SPECTRUM_WITHOUT_IONS));
  EXPECT_THAT(reports_[0].text, HasSubstr("\"zeros\" at line 6 of your data file holds no fragment ion"));
}

TEST_F(PeakListTest, PmfMassesThatGiveNoPeptideMassAreNamed) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(kCharge1);
  const auto lines = convert("1416.7216 100\n-1416.7216 100\n50.5\n2211.1040 80\n250000\n");
  EXPECT_EQ(lines.size(), 2u);
  ASSERT_THAT(numbers(), ElementsAre(ERR_QUERY_MASS_TOO_SMALL, ERR_QUERY_MASS_TOO_SMALL, ERR_QUERY_MASS_TOO_BIG));
  EXPECT_THAT(reports_[0].text, HasSubstr("\"-1416.7216 100\" at line 2 "));
  EXPECT_THAT(reports_[1].text, HasSubstr("Peptide mass of 49 is too small"));
  EXPECT_THAT(reports_[1].text, HasSubstr("\"50.5\" at line 3 "));
  EXPECT_THAT(reports_[2].text, HasSubstr("Peptide mass of 249998 is too big"));
  EXPECT_THAT(reports_[2].text, HasSubstr("\"250000\" at line 5 "));
  reports_.clear();
  EXPECT_THAT(convert("50.5\n250000\n"), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_QUERY_MASS_TOO_SMALL, ERR_QUERY_MASS_TOO_BIG, ERR_EVERY_QUERY_LEFT_OUT));
  // An intensity below 0 is refused in every mass list, as a fragment's is.
  const std::string report = "/#########################\nAnalysis Data Report\nPeak    Mass    Intensity\n";
  const std::string table = "\"Peak Table\"\nx\nCenter X\nSTD.Misc\n";
  const std::pair<std::string, std::string> negative[] = {
      {"1416.7216 -100\n", "line 1 of input file is not an ION intensity: -100"},
      {"1416.7216;-1\n", "line 1 of input file is not an ION intensity: -1"},
      {report + "1 1416.72 -5\n", "line 4 of input file is not an ION intensity: -5"},
      {table + "1416.72 -5\n", "line 5 of input file is not an ION intensity: -5"},
  };
  for (const auto& [text, named] : negative) {
    reports_.clear();
    EXPECT_THAT(convert(text), IsEmpty()) << text;
    ASSERT_THAT(numbers(), ElementsAre(ERR_NOT_AN_ION_INTENSITY)) << text;
    EXPECT_THAT(reports_[0].text, HasSubstr(named));
  }
  // A bare mass of the generic format in an MS/MS search likewise.
  request_.params.searchType = search_params::kMsms;
  reports_.clear();
  EXPECT_THAT(convert("1416.7216 -100\n"), IsEmpty());
  EXPECT_THAT(numbers(), ElementsAre(ERR_NOT_AN_ION_INTENSITY));
}

// A mass list copied from a spreadsheet groups thousands with commas: a mass
// is read as written, never as its first digits and an "intensity"; a comma
// that groups nothing is refused naming its line. A comma between a mass
// that a peptide may have and its intensity separates them, as before.
TEST_F(PeakListTest, PmfMassesWithThousandsSeparators) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(kCharge1);
  // The query box alike: its lines are the peak list.
  readBody("--b\r\nContent-Disposition: form-data; name=\"QUE\"\r\n\r\n1,416.72\r\n2,211.104 80\r\n--b--\r\n",
           "multipart/form-data; boundary=b");
  upload_.convertPeakList();
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(upload_.dataFiles().size(), 1u);
  EXPECT_THAT(readAll(upload_.dataFiles()[0]),
              AllOf(HasSubstr("FROM(1416.720000,1+) "), HasSubstr("FROM(2211.104000,1+) INTENSITY(80.000000)")));
  const auto lines = convert("842.51\n1,416.72\n2,211.104 80\n1,045.56;30\n900,100\n1416.7216,100\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(lines[0], HasSubstr("FROM(842.510000,1+) "));
  EXPECT_THAT(lines[1], HasSubstr("FROM(900.000000,1+) INTENSITY(100.000000)"));
  EXPECT_THAT(lines[2], HasSubstr("FROM(1045.560000,1+) INTENSITY(30.000000)"));
  EXPECT_THAT(lines[3], HasSubstr("FROM(1416.720000,1+) "));
  EXPECT_THAT(lines[4], HasSubstr("FROM(1416.721600,1+) INTENSITY(100.000000)"));
  EXPECT_THAT(lines[5], HasSubstr("FROM(2211.104000,1+) INTENSITY(80.000000)"));
  for (const std::string text : {"1.416,72\n", "1,41672\n", "1,416.72,100\n", "1,416.72 100 5\n"}) {
    reports_.clear();
    EXPECT_THAT(convert("# one\n" + text), IsEmpty()) << text;
    ASSERT_THAT(numbers(), ElementsAre(ERR_INVALID_QUERY_LINE)) << text;
    EXPECT_THAT(reports_[0].text, HasSubstr("at line 2 of your data. Line is " + text.substr(0, text.size() - 1)));
  }
}

// A PerSeptive table has a data row every other line; a table whose rows
// stand on consecutive lines is read whole, and a line after a row that
// begins with a number but is no row is refused naming it.
TEST_F(PeakListTest, PmfTableRowsOnConsecutiveLines) {
  request_.params.searchType = search_params::kPmf;
  setDefaultCharge(kCharge1);
  const std::string table = "\"Peak Table\"\nx\nCenter X\nSTD.Misc\n";
  auto lines = convert(table + "1000.5 30\n1200.7 10\n1400.2 5\n\n1600.1 7\n-\n1800.3 2\n");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(lines.size(), 5u);
  convert(table + "1000.5 30\n1200.7 x\n");
  ASSERT_THAT(numbers(), ElementsAre(ERR_INVALID_QUERY_LINE));
  EXPECT_THAT(reports_[0].text, HasSubstr("at line 6 of your data. Line is 1200.7 x"));
}

TEST_F(PeakListTest, BrukerReportInAnMsmsSearchMakesNoQuery) {
  request_.settings.peakListFormat = kFormatBrukerReport;
  convert("/#########################\n");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(upload_.storedQueryCount(), 0);
}

// An ion line is read whole, however far its numbers reach; only a line
// longer than the line buffer is refused.
TEST_F(PeakListTest, LongIonLinesAreReadWhole) {
  const std::string mass = "175.119" + std::string(60, '0');
  const auto lines = convert("BEGIN IONS\nPEPMASS=500.5\n" + mass + " 10\nEND IONS\n");
  EXPECT_THAT(numbers(), IsEmpty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("IONS(175.119000:10) "));
}

}  // namespace
}  // namespace vendrax::front_test
