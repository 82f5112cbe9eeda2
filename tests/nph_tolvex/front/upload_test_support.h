// Shared by the front-end tests: a folder of the test's own for every file
// the reader writes (InterFileBasePath, the results file, the copies of the
// request), the engine options and the search settings put back after each
// test, and the reporter as the model tests set it up (messages that end the
// search return to the test).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/results_folder.h"
#include "tests/nph_tolvex/model_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

namespace vendrax::front_test {

inline std::string fixturePath(const std::string& name) {
  return test_support::sourceDir() + "/tests/nph_tolvex/front/data/" + name;
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline unsigned fileMode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

inline bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

class UploadTest : public model_test::ReportingTest {
 protected:
  void SetUp() override {
    ReportingTest::SetUp();
    engine_options& options = request_.options;
    options.InterFileBasePath = folder_.path();
    options.LastQueryAscFile = folder_.file("lastquery.asc");
    options.SaveLastQueryAsc = 1;
    options.SaveEveryLastQueryAsc = 1;
    upload_.run.resultsFile = folder_.file("F000001.dat");
    upload_.run.resultsFileName = "F000001.dat";
    search_params& params = request_.params;
    params.searchType = search_params::kMsms;
    params.peptideTolerance = 3;
    params.peptideToleranceUnit = kToleranceDa;
    params.massType = search_params::kMonoisotopic;
    params.singlePassErrorTolerant = false;
    params.twoPassErrorTolerant = false;
    params.instrumentNames.clear();
    params.queryOnlyModNames.clear();
    request_.settings.peakListFormat = kFormatGeneric;
    setDefaultCharge(0x100 << 2);  // 2+
    ::unsetenv("CONTENT_TYPE");
    ::unsetenv("CONTENT_LENGTH");
  }

  void TearDown() override {
    if (body_) std::fclose(body_);
    request_.params.instrumentNames.clear();
    request_.params.queryOnlyModNames.clear();
    request_.items.clear();
    ::unsetenv("CONTENT_TYPE");
    ::unsetenv("CONTENT_LENGTH");
    ReportingTest::TearDown();
  }

  // The request's default charges, as its CHARGE field gives them.
  void setDefaultCharge(std::int32_t mask) {
    request_.settings.defaultChargeMask = mask;
    request_.settings.chargeGiven = true;
    request_.queryLines.defaultChargeMask = mask;
  }

  // Reads a body with the content type (null: none) and, when lengthText is
  // given, that CONTENT_LENGTH.
  void readBody(const std::string& body, const char* contentType, const char* lengthText = nullptr) {
    if (body_) std::fclose(body_);
    body_ = nullptr;
    const std::string path = folder_.write("request.body", body);
    if (contentType) ::setenv("CONTENT_TYPE", contentType, 1);
    const std::string length = std::to_string(body.size());
    ::setenv("CONTENT_LENGTH", lengthText ? lengthText : length.c_str(), 1);
    body_ = std::fopen(path.c_str(), "rb");
    upload_.run.body = body_;
    upload_.readUpload();
  }

  // Reads the fixture NAME.body with the content type of NAME.type.
  void readFixture(const std::string& name) {
    readBody(readAll(fixturePath(name + ".body")), readAll(fixturePath(name + ".type")).c_str());
  }

  // The value of the first item of that name; "<none>" when absent.
  std::string item(const std::string& name) const {
    const form_item* found = request_.items.find(name);
    return found ? found->value : "<none>";
  }

  std::string tmpFile() const { return folder_.file("F000001.dat.tmp"); }

  // Makes the temporary file "F000001.dat<extension>" with the text as the
  // reader makes its files: as this search's own, in the results folder.
  void makeTempFile(const std::string& extension, const std::string& text) {
    results_folder& folder = resultsFolder_;
    ASSERT_TRUE(folder.open(folder_.file("F000001.dat")));
    const int fd = folder.createFile(extension, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  test_support::temp_folder folder_{"front"};
  search_request request_;
  query_list queries_;
  results_folder resultsFolder_;
  file_upload upload_{request_, queries_, resultsFolder_};
  std::FILE* body_ = nullptr;

 private:
};

// Two lines at the head of a peak list that the upload takes out, a
// comment and a search parameter: the readers' messages name the lines
// after them as the user's file numbers them.
inline const std::string kParameterHead = "# exported by the instrument\nCOM=header lines\n";
constexpr int kParameterHeadLines = 2;

// Converts uploaded peak lists into query files.
class PeakListTest : public UploadTest {
 protected:
  // Converts the text as the uploaded peak list; the lines of every query
  // file, in order.
  std::vector<std::string> convert(const std::string& text) {
    upload_.reset(false);  // nothing kept from a posted form read before
    makeTempFile(".tmp", text);
    upload_.convertPeakList();
    return queryFileLines();
  }

  // Converts the text as the peak list of a posted form: the upload takes
  // the NAME=value lines at its head out first. The line end before the
  // boundary stands for the text's last one, which the reader copies as
  // the file's.
  std::vector<std::string> convertPosted(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
    readBody("--b\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"peaks.txt\"\r\n\r\n" + text +
                 "\r\n--b--\r\n",
             "multipart/form-data; boundary=b");
    upload_.convertPeakList();
    return queryFileLines();
  }

  // The lines of every query file of the conversion, in order.
  std::vector<std::string> queryFileLines() const {
    std::vector<std::string> lines;
    for (const std::string& path : upload_.dataFiles()) {
      std::istringstream file(readAll(path));
      for (std::string line; std::getline(file, line);) lines.push_back(line);
    }
    return lines;
  }
};

}  // namespace vendrax::front_test
