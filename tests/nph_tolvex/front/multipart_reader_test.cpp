// The reader of the posted search form, on bodies captured from curl
// (data/capture_request.py), bodies written by data/make_multipart.py, and
// bodies built here where their size matters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "tests/nph_tolvex/front/upload_test_support.h"

namespace vendrax::front_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The section of a body between its header's empty line and the boundary.
std::string multipart(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& fileName, const std::string& file) {
  std::string body;
  for (const auto& [name, value] : fields)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"" + fileName +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

TEST_F(UploadTest, CurlFormGivesItemsAndAnExactCopyOfTheFile) {
  readFixture("curl_search");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(item("SEARCH"), "MIS");
  EXPECT_EQ(item("TOLU"), "Da");
  EXPECT_EQ(item("USERNAME"), "A User");
  EXPECT_EQ(item("FORMAT"), "Tolvex generic");
  EXPECT_EQ(item("FILE"), "two_spectra.mgf");
  EXPECT_EQ(item("QUE"), "<none>");  // the query area is skipped when a file was uploaded
  EXPECT_EQ(upload_.uploadedFileName(), "two_spectra.mgf");
  // The file's bytes and the line end before the boundary, without the
  // comment line that stands before the data.
  const std::string file = readAll(fixturePath("two_spectra.mgf"));
  EXPECT_EQ(readAll(tmpFile()), file.substr(file.find('\n') + 1) + "\r\n");
  EXPECT_THAT(upload_.dataFiles(), ElementsAre(tmpFile()));
  // Both copies of the body, owner and group only.
  const std::string body = readAll(fixturePath("curl_search.body"));
  EXPECT_EQ(readAll(folder_.file("lastquery.asc")), body);
  EXPECT_EQ(readAll(folder_.file("F000001.dat.inp")), body);
  for (const std::string& path : {tmpFile(), folder_.file("lastquery.asc"), folder_.file("F000001.dat.inp")})
    EXPECT_EQ(fileMode(path) & 0007u, 0u) << path;
}

TEST_F(UploadTest, NoCopiesOfTheBodyWithoutPageOutputOrWhenSwitchedOff) {
  upload_.run.bareOutput = true;
  readFixture("curl_search");
  EXPECT_FALSE(exists(folder_.file("lastquery.asc")));
  EXPECT_FALSE(exists(folder_.file("F000001.dat.inp")));
  upload_.run.bareOutput = false;
  request_.options.SaveEveryLastQueryAsc = 0;
  std::fclose(body_);
  body_ = nullptr;
  readFixture("curl_search");
  EXPECT_TRUE(exists(folder_.file("lastquery.asc")));
  EXPECT_FALSE(exists(folder_.file("F000001.dat.inp")));
  EXPECT_EQ(item("SEARCH"), "MIS");
}

TEST_F(UploadTest, EmbeddedParametersOverrideTheFormAndAreNotCopied) {
  readFixture("curl_embedded");
  EXPECT_THAT(numbers(), IsEmpty());
  std::vector<std::string> names;
  for (const form_item& i : request_.items) names.push_back(i.name + "=" + i.value + (i.embedded ? "*" : ""));
  EXPECT_THAT(names, ElementsAre("FILE=embedded.mgf", "TOL=1.5*", "TOLU=ppm*", "_MYKEY=x*"));
  EXPECT_EQ(readAll(tmpFile()), "BEGIN IONS\nPEPMASS=500.5\n175.119 10.5\nEND IONS\n\r\n");
}

// A parameter line that gives a field again at the head of a file or of the
// query area overrides the earlier one, as both override the form: each
// such line is named with the value searched (the later) and the one
// ignored. Lines of fields that gather their values, and a value given
// again alike, are no repeats.
TEST_F(UploadTest, AParameterGivenAgainAtTheHeadIsNamed) {
  const std::string again = "Line 2 of your data gives the CHARGE parameter again (before at line 1): ";
  const struct {
    const char* what;
    std::string head;
    std::vector<std::string> said;
    std::vector<std::string> items;  // the embedded items, in order: the last of a field is searched
  } rows[] = {
      {"CHARGE twice", "CHARGE=2+\nCHARGE=3+\n", {again + "\"3+\" is searched and \"2+\" is ignored"},
       {"CHARGE=2+", "CHARGE=3+"}},
      {"in other case", "charge=2+\nCharge=3+\n", {again + "\"3+\" is searched and \"2+\" is ignored"},
       {"CHARGE=2+", "CHARGE=3+"}},
      {"a comment between", "TOL=1\n# the second run\nTOL=2\n",
       {"Line 3 of your data gives the TOL parameter again (before at line 1): \"2\" is searched and \"1\" is ignored"},
       {"TOL=1", "TOL=2"}},
      {"three times", "TOL=1\nTOL=2\nTOL=3\n",
       {"Line 2 of your data gives the TOL parameter again (before at line 1): \"2\" is searched and \"1\" is ignored",
        "Line 3 of your data gives the TOL parameter again (before at line 2): \"3\" is searched and \"2\" is ignored"},
       {"TOL=1", "TOL=2", "TOL=3"}},
      {"the same value again", "CHARGE=2+\nCHARGE=2+\n", {}, {"CHARGE=2+", "CHARGE=2+"}},
      {"a gathering field", "MODS=Oxidation (M)\nMODS=Acetyl (K)\n", {}, {"MODS=Oxidation (M)", "MODS=Acetyl (K)"}},
      {"the results file's own names", "_SAMPLE=a\n_SAMPLE=b\n", {}, {"_SAMPLE=a", "_SAMPLE=b"}},
  };
  const std::string part = "--b\r\nContent-Disposition: form-data; name=";
  for (const auto& r : rows) {
    for (const bool area : {false, true}) {
      reports_.clear();
      const std::string disposition = area ? "\"QUE\"" : "\"FILE\"; filename=\"peaks.mgf\"";
      readBody(part + disposition + "\r\n\r\n" + r.head + "1500.5\r\n--b--\r\n", "multipart/form-data; boundary=b");
      const std::string row = std::string(r.what) + (area ? " in the query area" : " in a file");
      std::vector<std::string> said, items;
      for (const auto& report : reports_) said.push_back(std::to_string(report.number) + " " + report.text);
      for (const form_item& i : request_.items) {
        if (i.embedded) items.push_back(i.name + "=" + i.value);
      }
      std::vector<std::string> expected;
      for (const std::string& text : r.said) expected.push_back(std::to_string(ERR_EMBEDDED_PARAMETER_TWICE) + " " + text);
      EXPECT_EQ(said, expected) << row;
      EXPECT_EQ(items, r.items) << row;
      EXPECT_EQ(readAll(tmpFile()), "1500.5\r\n") << row;
    }
  }
}

// A FILE part and a QUE part, in the order given: (name, file name or
// box text).
std::string filesAndBox(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [name, value] : parts) {
    body += "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    body += name == "FILE" ? "; filename=\"" + value + "\"\r\n\r\n" + value + " 10\r\n" : "\r\n\r\n" + value + "\r\n";
  }
  return body + "--b--\r\n";
}

// The file the form's FILE field takes (the first) is the one searched and
// recorded; the query box beside it is skipped, whichever part comes
// first, and warning 585 names it with its first line (a blank box
// unnamed): nothing of a box read before the file is kept.
TEST_F(UploadTest, TheFirstFileIsSearchedAndABoxBesideItIsNamed) {
  struct form_case {
    std::vector<std::pair<std::string, std::string>> parts;
    std::string file;  // the file stored and its copy
    std::vector<int> messages;
  };
  const std::string box = "\r\n  1300.5 IT_MODS(Oxidation%20(M)) INSTRUMENT(ETD)\r\n1400.6 FROM(700.3,2+) QUERY(4)";
  const form_case cases[] = {
      {{{"FILE", "1111.1"}, {"FILE", "2222.2"}}, "1111.1", {}},
      {{{"FILE", ""}, {"FILE", "2222.2"}}, "", {ERR_CORRUPTED_INPUT_OR_INCOMPATIBLE_BROWSER}},
      {{{"FILE", "1111.1"}, {"QUE", box}}, "1111.1", {ERR_QUERY_BOX_BESIDE_FILE}},
      {{{"QUE", box}, {"FILE", "1111.1"}}, "1111.1", {ERR_QUERY_BOX_BESIDE_FILE}},
      {{{"QUE", box}, {"FILE", "1111.1"}, {"FILE", "2222.2"}}, "1111.1", {ERR_QUERY_BOX_BESIDE_FILE}},
      {{{"FILE", "1111.1"}, {"QUE", " \r\n"}}, "1111.1", {}},
  };
  for (const form_case& c : cases) {
    reports_.clear();
    request_.params.queryOnlyModNames.clear();
    request_.params.instrumentNames.clear();
    readBody(filesAndBox(c.parts), "multipart/form-data; boundary=b");
    const std::string what = c.parts[0].first + " " + c.parts[0].second + ", " + c.parts[1].first;
    EXPECT_EQ(numbers(), c.messages) << what;
    EXPECT_EQ(item("FILE"), c.file) << what;
    EXPECT_EQ(upload_.uploadedFileName(), c.file) << what;
    if (!c.file.empty()) {
      EXPECT_EQ(readAll(tmpFile()), c.file + " 10\r\n") << what;
      EXPECT_FALSE(exists(folder_.file("F000001.dat.rep"))) << what;
      EXPECT_THAT(request_.params.queryOnlyModNames, IsEmpty()) << what;
      EXPECT_THAT(request_.params.instrumentNames, IsEmpty()) << what;
    }
    if (c.messages == std::vector<int>{ERR_QUERY_BOX_BESIDE_FILE} && numbers() == c.messages) {
      EXPECT_EQ(reports_[0].text, "The query box (QUE) is not searched, since the data file 1111.1 is given: a search "
                                  "reads the file or the box, not both. The box begins: 1300.5 "
                                  "IT_MODS(Oxidation%20(M)) INSTRUMENT(ETD)");
    }
  }
}

TEST_F(UploadTest, NulBytesOfTheFileAreCopied) {
  readFixture("curl_nul");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(readAll(tmpFile()), readAll(fixturePath("nul_bytes.mgf")) + "\r\n");
}

TEST_F(UploadTest, QueryAreaIsReadWhenTheFileNameIsEmpty) {
  readFixture("curl_query_area");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(item("FILE"), "");
  // "query(" inside a title does not end the copy.
  EXPECT_EQ(readAll(tmpFile()), readAll(fixturePath("query_area.txt")) + "\r\n");
}

// Only a QUERY qualifier of its own asks for a query of an earlier search
// (which needs the earlier results file named); the same letters inside
// another qualifier's value are data, also where the boundary's first
// character stands before them.
TEST_F(UploadTest, QueryOfAnEarlierSearchIsTheOnlyQueryQualifier) {
  struct area_case {
    std::string area;
    std::vector<int> messages;
    std::string copied;
  };
  // A line that asks for a query keeps its place as a blank line: the lines
  // after it are numbered as the area numbers them.
  const area_case cases[] = {
      {"1500.5\r\n1000.2 FROM(501.1,2+) QUERY(7)", {ERR_INTERMEDIATE_FILE_NAME_MISSING}, "1500.5\r\n\n"},
      {"query(3)", {ERR_INTERMEDIATE_FILE_NAME_MISSING}, "\n"},
      {"1200.5 TITLE(sample-query(3))", {}, "1200.5 TITLE(sample-query(3))\r\n"},
      {"1200.5 TITLE(a-b) SEQ(x-query(2))\r\n1300.5", {}, "1200.5 TITLE(a-b) SEQ(x-query(2))\r\n1300.5\r\n"},
  };
  for (const area_case& c : cases) {
    reports_.clear();
    if (body_) std::fclose(body_);
    body_ = nullptr;
    readBody("--b\r\nContent-Disposition: form-data; name=\"QUE\"\r\n\r\n" + c.area + "\r\n--b--\r\n",
             "multipart/form-data; boundary=b");
    EXPECT_EQ(numbers(), c.messages) << c.area;
    EXPECT_EQ(readAll(tmpFile()), c.copied) << c.area;
  }
}

TEST_F(UploadTest, LineFeedsQuotedBoundaryAndTextAfterTheClosingBoundary) {
  readFixture("lf_only");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(item("SEARCH"), "MIS");
  EXPECT_EQ(item("LATE"), "<none>");
  EXPECT_EQ(readAll(tmpFile()), "BEGIN IONS\nPEPMASS=500.5\n175.119 10.5\nEND IONS\n\n");
}

TEST_F(UploadTest, MissingFinalBoundaryIsCorruptInput) {
  readFixture("no_final_boundary");
  EXPECT_THAT(numbers(), ElementsAre(ERR_CORRUPTED_INPUT_OR_INCOMPATIBLE_BROWSER));
}

TEST_F(UploadTest, FirstLineBecomesTheBoundaryWhenTheTypeNamesAnother) {
  readFixture("other_boundary");
  EXPECT_THAT(numbers(), ElementsAre(ERR_FIRST_LINE_NOT_BOUNDARY));
  EXPECT_EQ(item("SEARCH"), "MIS");
  EXPECT_EQ(readAll(tmpFile()), "BEGIN IONS\nPEPMASS=500.5\n175.119 10.5\nEND IONS\n\r\n");
}

TEST_F(UploadTest, BoundaryFaults) {
  struct boundary_case {
    const char* contentType;
    std::string body;
    int message;
  };
  const std::string longLine(300, 'x');
  const std::string longType = "multipart/form-data; boundary=" + longLine;
  const boundary_case cases[] = {
      {"multipart/form-data", "--b\r\n", ERR_NO_BOUNDARY_STR},
      {longType.c_str(), "--b\r\n", ERR_NO_BOUNDARY_STR},
      {nullptr, "--" + longLine + "\r\n", ERR_NO_BOUNDARY_STR},
      {nullptr, "no line end at all", ERR_NO_BOUNDARY_STR},
  };
  for (const boundary_case& c : cases) {
    reports_.clear();
    if (body_) std::fclose(body_);
    body_ = nullptr;
    ::unsetenv("CONTENT_TYPE");
    readBody(c.body, c.contentType);
    EXPECT_THAT(numbers(), Contains(c.message)) << c.body.substr(0, 20);
    EXPECT_THAT(upload_.dataFiles(), IsEmpty());
  }
}

TEST_F(UploadTest, BodyWithoutContentTypeTakesItsFirstLine) {
  readBody(multipart("zz", {{"SEARCH", "PMF"}}, "a.txt", "1000.5"), nullptr);
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(item("SEARCH"), "PMF");
  EXPECT_EQ(readAll(tmpFile()), "1000.5\r\n");
}

TEST_F(UploadTest, LengthFaults) {
  const std::string body = multipart("zz", {{"SEARCH", "PMF"}}, "a.txt", "1000.5");
  readBody(body, "multipart/form-data; boundary=zz", "0");
  EXPECT_THAT(numbers(), Contains(ERR_CONTENT_LENGTH_ZERO));
  reports_.clear();
  std::fclose(body_);
  body_ = nullptr;
  readBody(body, "multipart/form-data; boundary=zz", "5000");
  EXPECT_THAT(numbers(), Contains(ERR_STDIN_ERROR));
  // The length announced, then the bytes that came.
  const std::string shown = "(5000 - " + std::to_string(body.size()) + ")";
  EXPECT_THAT(reports_.front().text, HasSubstr(shown));
}

// A form value is taken up to kItemRoom characters, whatever the line end
// before the boundary and however long the boundary; one more is refused
// whole and reading goes on.
TEST_F(UploadTest, FieldValuesUpToTheLimitAreTaken) {
  const std::string longBoundary(file_upload::kBoundaryRoom - 3, 'q');
  for (const std::string& boundary : {std::string("zz"), longBoundary}) {
    for (const char* lineEnd : {"\r\n", "\n"}) {
      for (const std::size_t size : {file_upload::kItemRoom - 1, file_upload::kItemRoom, file_upload::kItemRoom + 1}) {
        reports_.clear();
        if (body_) std::fclose(body_);
        body_ = nullptr;
        const std::string b = "--" + boundary;
        readBody(b + lineEnd + "Content-Disposition: form-data; name=\"USERNAME\"" + lineEnd + lineEnd +
                     std::string(size, 'a') + lineEnd + multipart(boundary, {{"SEARCH", "MIS"}}, "a.mgf", "1000.5"),
                 ("multipart/form-data; boundary=" + boundary).c_str());
        const bool taken = size <= file_upload::kItemRoom;
        EXPECT_EQ(numbers(), taken ? std::vector<int>{} : std::vector<int>{ERR_LINE_TOO_LONG}) << size;
        EXPECT_EQ(item("USERNAME"), taken ? std::string(size, 'a') : "<none>") << size;
        EXPECT_EQ(item("SEARCH"), "MIS");
        EXPECT_EQ(readAll(tmpFile()), "1000.5\r\n");
      }
    }
  }
}

// The "_NAME=value" lines of an uploaded file are kept up to a count and a
// total size; past either, message 59 once and the lines are passed over,
// never copied as data.
TEST_F(UploadTest, ExtraEmbeddedItemsAreBounded) {
  struct bound_case {
    int lines;
    std::size_t valueSize;
    std::size_t kept;
  };
  const bound_case cases[] = {
      {file_upload::kExtraItemLimit, 1, file_upload::kExtraItemLimit},
      {file_upload::kExtraItemLimit + 5, 1, file_upload::kExtraItemLimit},
      {6, file_upload::kExtraByteLimit / 5, 4},  // the fifth would pass the size limit
  };
  for (const bound_case& c : cases) {
    reports_.clear();
    if (body_) std::fclose(body_);
    body_ = nullptr;
    std::string file;
    for (int i = 0; i < c.lines; ++i) file += "_K" + std::to_string(i) + "=" + std::string(c.valueSize, 'v') + "\r\n";
    readBody(multipart("zz", {}, "a.mgf", file + "1000.5"), "multipart/form-data; boundary=zz");
    std::size_t kept = 0;
    for (const form_item& i : request_.items) kept += i.embedded && i.name.starts_with("_K") ? 1 : 0;
    EXPECT_EQ(kept, c.kept) << c.lines;
    const bool refused = kept < static_cast<std::size_t>(c.lines);
    EXPECT_EQ(numbers(), refused ? std::vector<int>{ERR_TOO_MANY_PARAMETERS} : std::vector<int>{}) << c.lines;
    EXPECT_EQ(readAll(tmpFile()), "1000.5\r\n") << c.lines;
  }
}

TEST_F(UploadTest, PartWithoutNameIsReported) {
  readBody("--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n" + multipart("b", {}, "a.mgf", "1000.5").substr(0),
           "multipart/form-data; boundary=b");
  EXPECT_THAT(numbers(), ElementsAre(ERR_IN_CONTENT_LINE));
  EXPECT_EQ(readAll(tmpFile()), "1000.5\r\n");
}

// The window of the reader holds 10 MB; a boundary that straddles the end
// of the first read, or begins right at it, is found all the same. The
// window here is smaller but still larger than the look-ahead, so that the
// body is read as with the full window: one full read, then one refill that
// brings the rest.
TEST_F(UploadTest, BoundaryAtTheEdgeOfTheReadWindow) {
  const std::size_t window = file_upload::kLookAhead + text_scanner::kSmallestWindow;
  upload_.run.window = window;
  const std::string head = "--edge\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"a.mgf\"\r\n\r\n";
  for (std::size_t offset : {0u, 1u, 3u, 7u, 9u}) {
    // The file ends so that the final boundary starts offset characters
    // before the end of the first window.
    const std::size_t fileSize = window - head.size() - 2 - offset;
    std::string file(fileSize, 'x');
    for (std::size_t at = 100; at < fileSize; at += 100) file[at] = '\n';
    reports_.clear();
    if (body_) std::fclose(body_);
    body_ = nullptr;
    readBody(head + file + "\r\n--edge--\r\n", "multipart/form-data; boundary=edge");
    EXPECT_THAT(numbers(), IsEmpty()) << offset;
    EXPECT_EQ(readAll(tmpFile()), file + "\r\n") << offset;
  }
}

// The master of a cluster search hands its form items to the nodes as a
// multipart text, which a node reads as it would a request.
TEST_F(UploadTest, NodeFormCarriesTheItemsToTheNodes) {
  cluster_config& cluster = getCommonClusterConfig();
  const cluster_config saved = cluster;
  cluster.enabled = 1;
  cluster.role = -1;
  readFixture("curl_embedded");
  const std::string form = upload_.nodeFormText();
  EXPECT_EQ(form.substr(0, 2), "--");
  std::vector<std::string> sent;
  for (const form_item& i : request_.items) sent.push_back(i.name + "=" + i.value);

  cluster.role = 0;
  search_request nodeRequest;
  nodeRequest.options = request_.options;
  query_list nodeQueries;
  results_folder nodeFolder;
  file_upload node(nodeRequest, nodeQueries, nodeFolder);
  node.run = upload_.run;
  node.setNodeFormText(form);
  node.readUpload();
  cluster = saved;
  std::vector<std::string> received;
  for (const form_item& i : nodeRequest.items) received.push_back(i.name + "=" + i.value);
  EXPECT_EQ(received, sent);
  EXPECT_THAT(numbers(), IsEmpty());
}

}  // namespace
}  // namespace vendrax::front_test
