// A command-line request made into the multipart body a browser posts, read
// back by the upload reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/messages/error_reporter.h"
#include "nph_tolvex/front/form_items.h"
#include "nph_tolvex/front/program_request.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

TEST(program_request, BodyHasAPartPerItemAndTheFileContents) {
  test_support::temp_folder folder;
  // The peak list holds text that looks like a boundary line.
  const std::string peaks = "BEGIN IONS\nPEPMASS=500.5\n--TolvexCommandLine\n100 1\nEND IONS\n";
  const std::string path = folder.write("my peaks.mgf", peaks);
  form_items items;
  items.add("DB", "yeast", false);
  items.add("FILE", "my peaks.mgf", false);
  items.add("COM", "two\nlines", false);
  std::string body, boundary;
  ASSERT_TRUE(buildRequestBody(items, path, body, boundary));
  const std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"DB\"\r\n\r\nyeast\r\n--" +
                               boundary +
                               "\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"my peaks.mgf\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               peaks + "\r\n--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"COM\"\r\n\r\ntwo\nlines\r\n--" + boundary +
                               "--\r\n";
  EXPECT_EQ(body, expected);
  EXPECT_EQ(peaks.find(boundary), std::string::npos);
}

TEST(program_request, AMissingPeakListIsReported) {
  int reported = 0;
  error_reporter::setTestSink([&](int number, int, const std::string&) { reported = number; });
  form_items items;
  items.add("FILE", "x.mgf", false);
  std::string body, boundary;
  EXPECT_FALSE(buildRequestBody(items, "/nonexistent/x.mgf", body, boundary));
  EXPECT_EQ(reported, 12);
  error_reporter::resetForTest();
}

TEST(program_request, TheBodyStreamReadsBackWithItsLength) {
  const std::string body = std::string("--b\r\nhead\0er\r\n--b--\r\n", 20);
  std::FILE* stream = openRequestBody(body, "b");
  ASSERT_NE(stream, nullptr);
  std::string read(64, '\0');
  read.resize(std::fread(read.data(), 1, read.size(), stream));
  std::fclose(stream);
  EXPECT_EQ(read, body);
  EXPECT_STREQ(std::getenv("CONTENT_TYPE"), "multipart/form-data; boundary=b");
  EXPECT_STREQ(std::getenv("CONTENT_LENGTH"), "20");
  ::unsetenv("CONTENT_TYPE");
  ::unsetenv("CONTENT_LENGTH");
  ::unsetenv("REQUEST_METHOD");
}

}  // namespace
}  // namespace vendrax
