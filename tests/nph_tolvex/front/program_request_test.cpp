// A command-line request made into the multipart body a browser posts, read
// back by the upload reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/messages/error_reporter.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/front/program_request.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

// The program's arguments read as the request's NAME VALUE pairs, and what
// is reported for a request that cannot be searched (0: nothing).
TEST(program_request, ArgumentsAreReadAsPairs) {
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> words;
    const char* peakList;
    const char* unpaired;
    int reported;
  } cases[] = {
      {{"1", "-commandline", "DB", "yeast", "FILE", "/data/a_b.mgf"}, {"DB", "yeast", "FILE", "/data/a_b.mgf"},
       "/data/a_b.mgf", "", 0},
      // The program's options are not pairs of the request.
      {{"1", "DB", "yeast", "-f", "out.dat", "FILE", "x.mgf", "--jobNumber", "5"}, {"DB", "yeast", "FILE", "x.mgf"},
       "x.mgf", "", 0},
      // A value that reads "FILE" names no peak list.
      {{"1", "COM", "FILE", "DB", "yeast"}, {"COM", "FILE", "DB", "yeast"}, "", "", 26},
      {{"1", "COM", "FILE", "DB", "yeast", "FILE", "x.mgf"}, {"COM", "FILE", "DB", "yeast", "FILE", "x.mgf"},
       "x.mgf", "", 0},
      // QUE takes every word up to CLE, a FILE among them.
      {{"1", "QUE", "1000", "FILE", "CLE", "Trypsin", "DB", "yeast"},
       {"QUE", "1000", "FILE", "CLE", "Trypsin", "DB", "yeast"}, "", "", 0},
      {{"1", "DB", "yeast", "QUE", "1000", "1200"}, {"DB", "yeast", "QUE", "1000", "1200"}, "", "", 0},
      // A name without its value.
      {{"1", "DB", "yeast", "CLE", "Trypsin", "FILE"}, {"DB", "yeast", "CLE", "Trypsin"}, "", "FILE", 19},
      {{"1", "DB", "yeast", "FILE", "x.mgf", "CLE"}, {"DB", "yeast", "FILE", "x.mgf"}, "x.mgf", "CLE", 19},
      {{"1", "DB", "yeast", "CLE", "Trypsin"}, {"DB", "yeast", "CLE", "Trypsin"}, "", "", 26},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"nph-tolvex1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const command_line_request request = splitCommandLineRequest(arguments);
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(request.words, c.words) << label;
    EXPECT_EQ(request.peakListPath, c.peakList) << label;
    EXPECT_EQ(request.unpairedName, c.unpaired) << label;
    int reported = 0;
    std::string text;
    error_reporter::setTestSink([&](int number, int, const std::string& message) {
      reported = number;
      text = message;
    });
    EXPECT_EQ(checkCommandLineRequest(request, 5), c.reported == 0) << label;
    error_reporter::resetForTest();
    EXPECT_EQ(reported, c.reported) << label;
    if (c.reported == 19) {
      EXPECT_NE(text.find(std::string("argument ") + c.unpaired + " has no value"), std::string::npos) << text;
    }
  }
}

// The stream's whole contents; the variables it set are removed again.
std::string readBody(const request_body& body) {
  std::FILE* stream = openRequestBody(body, 0);
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return {};
  std::string read;
  char buffer[7];  // small, so that reads cross every piece's end
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) read.append(buffer, count);
  std::fclose(stream);
  EXPECT_STREQ(std::getenv("CONTENT_TYPE"), ("multipart/form-data; boundary=" + body.boundary).c_str());
  EXPECT_STREQ(std::getenv("CONTENT_LENGTH"), std::to_string(read.size()).c_str());
  ::unsetenv("CONTENT_TYPE");
  ::unsetenv("CONTENT_LENGTH");
  ::unsetenv("REQUEST_METHOD");
  return read;
}

TEST(program_request, BodyHasAPartPerItemAndTheFileContents) {
  test_support::temp_folder folder;
  // The peak list holds text that looks like a boundary line.
  const std::string peaks = "BEGIN IONS\nPEPMASS=500.5\n--TolvexCommandLine\n100 1\nEND IONS\n";
  const std::string path = folder.write("my_peaks.mgf", peaks);
  form_items items;
  items.add("DB", "yeast", false);
  // The item holds the path as the request's values are read ('_' a
  // blank); the part names the path as typed, the file searched.
  items.add("FILE", "my peaks.mgf", false);
  items.add("COM", "two\nlines", false);
  request_body body;
  ASSERT_TRUE(buildRequestBody(items, {path}, body));
  const std::string& boundary = body.boundary;
  const std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"DB\"\r\n\r\nyeast\r\n--" +
                               boundary +
                               "\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"" + path + "\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               peaks + "\r\n--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"COM\"\r\n\r\ntwo\nlines\r\n--" + boundary +
                               "--\r\n";
  EXPECT_EQ(readBody(body), expected);
  EXPECT_EQ(peaks.find(boundary), std::string::npos);
  // Only the first FILE part carries the peak list; a later one is named by
  // its own path and carries nothing. A second read gives it all again.
  items.add("FILE", "again.mgf", false);
  request_body twice;
  ASSERT_TRUE(buildRequestBody(items, {path, "again.mgf"}, twice));
  const std::string read = readBody(twice);
  std::size_t copies = 0;
  for (std::size_t at = read.find(peaks); at != std::string::npos; at = read.find(peaks, at + 1)) ++copies;
  EXPECT_EQ(copies, 1u);
  EXPECT_NE(read.find("filename=\"again.mgf\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--" +
                      twice.boundary + "--\r\n"),
            std::string::npos);
  EXPECT_EQ(readBody(twice), read);
}

// The body is as long as CONTENT_LENGTH says: lines written to the peak list
// after its length was taken are not read, a list cut short meanwhile fails
// the read, and a list that cannot be read is refused, not taken as empty.
TEST(program_request, ThePeakListIsReadAsLongAsItWasWhenTheBodyWasMade) {
  test_support::temp_folder folder;
  const std::string peaks = "BEGIN IONS\nPEPMASS=500.5\n100 1\nEND IONS\n";
  const std::string path = folder.write("peaks.mgf", peaks);
  form_items items;
  items.add("FILE", "peaks.mgf", false);
  request_body body;
  ASSERT_TRUE(buildRequestBody(items, {path}, body));
  std::ofstream(path, std::ios::app) << "BEGIN IONS\nPEPMASS=600.5\n";
  const std::string read = readBody(body);
  EXPECT_EQ(static_cast<std::int64_t>(read.size()), body.size());
  EXPECT_EQ(read.find("600.5"), std::string::npos);

  request_body cut;
  ASSERT_TRUE(buildRequestBody(items, {path}, cut));
  std::ofstream(path, std::ios::trunc) << "BEGIN";
  std::FILE* stream = openRequestBody(cut, 0);
  ASSERT_NE(stream, nullptr);
  std::string buffer(1 << 16, '\0');
  std::fread(buffer.data(), 1, buffer.size(), stream);
  EXPECT_TRUE(std::ferror(stream));
  std::fclose(stream);

  int reported = 0;
  error_reporter::setTestSink([&](int number, int, const std::string&) { reported = number; });
  request_body unread;
  EXPECT_FALSE(buildRequestBody(items, {folder.path()}, unread));
  EXPECT_EQ(reported, 12);
  error_reporter::resetForTest();
  ::unsetenv("CONTENT_TYPE");
  ::unsetenv("CONTENT_LENGTH");
  ::unsetenv("REQUEST_METHOD");
}

TEST(program_request, AMissingPeakListIsReported) {
  int reported = 0;
  error_reporter::setTestSink([&](int number, int, const std::string&) { reported = number; });
  form_items items;
  items.add("FILE", "x.mgf", false);
  request_body body;
  EXPECT_FALSE(buildRequestBody(items, {"/nonexistent/x.mgf"}, body));
  EXPECT_EQ(reported, 12);
  error_reporter::resetForTest();
}

}  // namespace
}  // namespace vendrax
