// A command-line request made into the multipart body a browser posts, read
// back by the upload reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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

// A copy place in the folder that counts the copies it makes: a file whose
// name goes as soon as it is made.
peak_list_copy copyIn(const test_support::temp_folder& folder, int& made) {
  return {[&folder, &made] {
            ++made;
            std::string name = folder.file("copyXXXXXX");
            const int fd = ::mkstemp(name.data());
            if (fd >= 0) ::unlink(name.c_str());
            return fd;
          },
          folder.file("copy")};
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
  int copies = 0;
  request_body body;
  ASSERT_TRUE(buildRequestBody(items, {path}, body, copyIn(folder, copies)));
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
  ASSERT_TRUE(buildRequestBody(items, {path, "again.mgf"}, twice, copyIn(folder, copies)));
  const std::string read = readBody(twice);
  std::size_t carried = 0;
  for (std::size_t at = read.find(peaks); at != std::string::npos; at = read.find(peaks, at + 1)) ++carried;
  EXPECT_EQ(carried, 1u);
  EXPECT_NE(read.find("filename=\"again.mgf\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--" +
                      twice.boundary + "--\r\n"),
            std::string::npos);
  EXPECT_EQ(readBody(twice), read);
  // A regular file is read in place, never copied.
  EXPECT_EQ(copies, 0);
}

// The body is as long as CONTENT_LENGTH says: lines written to the peak list
// after its length was taken are not read, and a list cut short meanwhile
// fails the read.
TEST(program_request, ThePeakListIsReadAsLongAsItWasWhenTheBodyWasMade) {
  test_support::temp_folder folder;
  const std::string peaks = "BEGIN IONS\nPEPMASS=500.5\n100 1\nEND IONS\n";
  const std::string path = folder.write("peaks.mgf", peaks);
  form_items items;
  items.add("FILE", "peaks.mgf", false);
  int copies = 0;
  request_body body;
  ASSERT_TRUE(buildRequestBody(items, {path}, body, copyIn(folder, copies)));
  std::ofstream(path, std::ios::app) << "BEGIN IONS\nPEPMASS=600.5\n";
  const std::string read = readBody(body);
  EXPECT_EQ(static_cast<std::int64_t>(read.size()), body.size());
  EXPECT_EQ(read.find("600.5"), std::string::npos);

  request_body cut;
  ASSERT_TRUE(buildRequestBody(items, {path}, cut, copyIn(folder, copies)));
  std::ofstream(path, std::ios::trunc) << "BEGIN";
  std::FILE* stream = openRequestBody(cut, 0);
  ASSERT_NE(stream, nullptr);
  std::string buffer(1 << 16, '\0');
  std::fread(buffer.data(), 1, buffer.size(), stream);
  EXPECT_TRUE(std::ferror(stream));
  std::fclose(stream);

  ::unsetenv("CONTENT_TYPE");
  ::unsetenv("CONTENT_LENGTH");
  ::unsetenv("REQUEST_METHOD");
}

// A peak list that gives its bytes once (a named pipe, a pipe by its
// /dev/fd name as a shell's process substitution gives it) is read once
// into a copy: the body is the one the same list in a regular file gives.
TEST(program_request, APipeIsReadOnceIntoACopy) {
  test_support::temp_folder folder;
  // More than the reads' buffers, and a line that looks like a boundary.
  std::string peaks = "BEGIN IONS\nPEPMASS=500.5\n--TolvexCommandLine\n";
  while (peaks.size() < 200000) peaks += std::to_string(peaks.size()) + " 1\n";
  peaks += "END IONS\n";
  const std::string fifo = folder.file("peaks.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string fdPath = "/dev/fd/" + std::to_string(ends[0]);
  // A writer whose reader let go ends on the failed write.
  const auto signalBefore = std::signal(SIGPIPE, SIG_IGN);
  std::string reported;
  error_reporter::setTestSink([&](int, int, const std::string& message) { reported += message; });
  for (const std::string& path : {fifo, fdPath}) {
    std::thread writer([&] {
      std::FILE* file = path == fifo ? std::fopen(fifo.c_str(), "wb") : ::fdopen(ends[1], "wb");
      if (file == nullptr) return;
      std::fwrite(peaks.data(), 1, peaks.size(), file);
      std::fclose(file);
    });
    form_items items;
    items.add("FILE", "peaks.mgf", false);
    int copies = 0;
    auto body = std::make_unique<request_body>();
    const bool built = buildRequestBody(items, {path}, *body, copyIn(folder, copies));
    // The body opened the pipe by its name: the test's own end goes, and a
    // body not made lets go of the pipe.
    if (path == fdPath) ::close(ends[0]);
    if (!built) body.reset();
    writer.join();
    ASSERT_TRUE(built) << path << ": " << reported;
    EXPECT_EQ(copies, 1) << path;
    EXPECT_EQ(body->peakListSize, static_cast<std::int64_t>(peaks.size())) << path;
    const std::string read = readBody(*body);
    EXPECT_NE(read.find("Content-Type: application/octet-stream\r\n\r\n" + peaks + "\r\n--" + body->boundary + "--\r\n"),
              std::string::npos)
        << path;
    EXPECT_EQ(readBody(*body), read) << path;
  }
  error_reporter::resetForTest();
  EXPECT_EQ(reported, "");
  std::signal(SIGPIPE, signalBefore);
}

// A peak list that cannot be read, or whose copy cannot be made or
// written, is refused with message 591 naming the step that failed and
// why, never searched in part nor said to be a file that did not open.
TEST(program_request, APeakListNotReadWholeNamesTheStep) {
  test_support::temp_folder folder;
  const std::string fifo = folder.file("peaks.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string peaks(300000, 'x');
  const auto noPlace = [] {
    errno = EACCES;
    return -1;
  };
  const auto full = [] { return ::open("/dev/full", O_RDWR | O_CLOEXEC); };
  // The reader leaves before it reads all: the writer ends on the failed
  // write.
  const auto signalBefore = std::signal(SIGPIPE, SIG_IGN);
  const struct {
    const char* label;
    std::string path;
    std::function<int()> open;
    std::string text;
  } cases[] = {
      {"a folder", folder.path(), noPlace, "The peak list " + folder.path() + " could not be read: Is a directory"},
      {"no copy made", fifo, noPlace, "The peak list " + fifo + " could not be copied into COPY: Permission denied"},
      {"copy full", fifo, full, "The peak list " + fifo + " could not be copied into COPY: No space left on device"},
  };
  for (const auto& c : cases) {
    std::thread writer;
    if (c.path == fifo) {
      writer = std::thread([&] {
        std::FILE* file = std::fopen(fifo.c_str(), "wb");
        if (file == nullptr) return;
        std::fwrite(peaks.data(), 1, peaks.size(), file);
        std::fclose(file);
      });
    }
    int reported = 0;
    std::string text;
    error_reporter::setTestSink([&](int number, int, const std::string& message) {
      reported = number;
      text = message;
    });
    form_items items;
    items.add("FILE", "peaks.mgf", false);
    auto body = std::make_unique<request_body>();
    EXPECT_FALSE(buildRequestBody(items, {c.path}, *body, {c.open, "COPY"})) << c.label;
    error_reporter::resetForTest();
    body.reset();
    if (writer.joinable()) writer.join();
    EXPECT_EQ(reported, 591) << c.label;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.label << ": " << text;
  }
  std::signal(SIGPIPE, signalBefore);
}

TEST(program_request, AMissingPeakListIsReported) {
  int reported = 0;
  error_reporter::setTestSink([&](int number, int, const std::string&) { reported = number; });
  form_items items;
  items.add("FILE", "x.mgf", false);
  request_body body;
  int copies = 0;
  test_support::temp_folder folder;
  EXPECT_FALSE(buildRequestBody(items, {"/nonexistent/x.mgf"}, body, copyIn(folder, copies)));
  EXPECT_EQ(reported, 12);
  error_reporter::resetForTest();
}

}  // namespace
}  // namespace vendrax
