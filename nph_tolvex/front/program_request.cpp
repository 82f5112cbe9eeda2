#include "nph_tolvex/front/program_request.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/front/program_arguments.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

// The body stream as the messages about it name it.
constexpr const char* kRequestName = "the request read from the command line";

// The stream the upload reader reads: the body's texts with the peak list
// read from its file between each two, never held in memory.
struct body_reader {
  const request_body* body;
  std::size_t piece = 0;  // even: texts[piece / 2]; odd: the peak list
  std::size_t offset = 0;
};

ssize_t readBody(void* cookie, char* buffer, std::size_t size) {
  body_reader& reader = *static_cast<body_reader*>(cookie);
  const request_body& body = *reader.body;
  while (reader.piece < 2 * body.texts.size() - 1) {
    if (reader.piece % 2 == 0) {
      const std::string& text = body.texts[reader.piece / 2];
      const std::size_t count = std::min(size, text.size() - reader.offset);
      std::memcpy(buffer, text.data() + reader.offset, count);
      reader.offset += count;
      if (count > 0) return static_cast<ssize_t>(count);
    } else {
      // The peak list is read as long as it was when the body's length was
      // given: what is written to it meanwhile is not read, and a file cut
      // short meanwhile fails the read rather than end the body early.
      if (reader.offset == 0 && std::fseek(body.peakList, 0, SEEK_SET) != 0) return -1;
      const auto left = static_cast<std::size_t>(body.peakListSize) - reader.offset;
      const std::size_t count = std::fread(buffer, 1, std::min(size, left), body.peakList);
      if (std::ferror(body.peakList) || (count == 0 && left > 0)) return -1;
      reader.offset += count;
      if (count > 0) return static_cast<ssize_t>(count);
    }
    ++reader.piece;
    reader.offset = 0;
  }
  return 0;
}

int closeBody(void* cookie) {
  delete static_cast<body_reader*>(cookie);
  return 0;
}

// Whether the text occurs in the file, read from its start; failed is set
// when the file cannot be read (the caller refuses it: what was not read is
// never taken to be without the text).
bool fileHolds(std::FILE* file, const std::string& text, bool& failed) {
  failed = std::fseek(file, 0, SEEK_SET) != 0;
  if (failed) return false;
  std::string window;
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    window.append(buffer, count);
    if (window.find(text) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), text.size() - 1));
  }
  failed = std::ferror(file) != 0;
  return false;
}

std::string randomBoundary() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;
  std::string boundary = "TolvexCommandLine";
  for (int i = 0; i < 24; ++i) boundary += kDigits[source() % 16];
  return boundary;
}

}  // namespace

command_line_request splitCommandLineRequest(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if (arguments[i] == "-commandline") continue;
    if (isValueOption(arguments[i]) && i + 1 < arguments.size()) {
      ++i;
      continue;
    }
    words.push_back(arguments[i]);
  }
  command_line_request request;
  for (std::size_t i = 0; i < words.size();) {
    const std::string& name = words[i];
    if (name == "QUE") {
      const auto end = std::find(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(), "CLE");
      request.words.insert(request.words.end(), words.begin() + static_cast<std::ptrdiff_t>(i), end);
      request.queryText = true;
      i = static_cast<std::size_t>(end - words.begin());
    } else if (i + 1 == words.size()) {
      request.unpairedName = name;
      break;
    } else {
      // The path is taken as given: the request's values have '_' turned
      // into blanks, which would change a path.
      // The first FILE is the one searched, as the form's field takes it.
      if (name == "FILE") request.filePaths.push_back(words[i + 1]);
      if (request.filePaths.size() == 1 && name == "FILE") request.peakListPath = words[i + 1];
      request.words.push_back(name);
      request.words.push_back(words[i + 1]);
      request.typedArguments.emplace_back(name, words[i + 1]);
      i += 2;
    }
  }
  return request;
}

bool checkCommandLineRequest(const command_line_request& request, int job) {
  if (!request.unpairedName.empty()) {
    const std::string problem =
        "the argument " + request.unpairedName + " has no value (the arguments after the mode are NAME VALUE pairs)";
    error_reporter::report(ERR_PARSE_FORM_DATA, job, problem.c_str());
    return false;
  }
  // The path travels in the request's header as filename="PATH": a double
  // quote or a line end would end it early, and the search would record
  // another path than the one it read.
  const auto unfit = [](const std::pair<std::string, std::string>& pair) {
    return pair.first == "FILE" && pair.second.find_first_of("\"\r\n") != std::string::npos;
  };
  if (std::any_of(request.typedArguments.begin(), request.typedArguments.end(), unfit)) {
    const std::string problem = "the peak list's path (FILE) holds a double quote or a line end, which the "
                                "request cannot carry: rename the file or give it through a link of another name";
    error_reporter::report(ERR_PARSE_FORM_DATA, job, problem.c_str());
    return false;
  }
  if (request.peakListPath.empty() && !request.queryText) {
    error_reporter::report(ERR_NO_QUERIES, job);
    return false;
  }
  return true;
}

request_body::~request_body() {
  if (peakList) std::fclose(peakList);
}

std::int64_t request_body::size() const {
  std::int64_t size = 0;
  for (const std::string& text : texts) size += static_cast<std::int64_t>(text.size());
  return size + static_cast<std::int64_t>(texts.size() - 1) * peakListSize;
}

namespace {

// Message 591 for the peak list whose step failed with the error; false.
bool notRead(const std::string& path, const std::string& step, int error) {
  error_reporter::report(ERR_PEAK_LIST_NOT_READ, 0, path.c_str(), step.c_str(), std::strerror(error ? error : EIO));
  return false;
}

// Reads the peak list to its end into a file of copy's, made once its
// first bytes are read, which the body then reads in its place; false
// after message 591.
bool copyPeakList(request_body& body, const std::string& path, const peak_list_copy& copy) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(std::exchange(body.peakList, nullptr), std::fclose);
  char buffer[65536];
  std::size_t count = std::fread(buffer, 1, sizeof buffer, source.get());
  if (std::ferror(source.get())) return notRead(path, "read", errno);
  const std::string copying = "copied into " + copy.name;
  const int fd = copy.open();
  body.peakList = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
  if (body.peakList == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return notRead(path, copying, error);
  }
  std::int64_t size = 0;
  for (; count > 0; count = std::fread(buffer, 1, sizeof buffer, source.get())) {
    if (std::fwrite(buffer, 1, count, body.peakList) != count) return notRead(path, copying, errno);
    size += static_cast<std::int64_t>(count);
  }
  if (std::ferror(source.get())) return notRead(path, "read", errno);
  if (std::fflush(body.peakList) != 0) return notRead(path, copying, errno);
  body.peakListSize = size;
  return true;
}

}  // namespace

bool buildRequestBody(const form_items& items, const std::vector<std::string>& filePaths, request_body& body,
                      const peak_list_copy& copy) {
  if (!filePaths.empty() && !filePaths[0].empty()) {
    body.peakList = openFile(filePaths[0].c_str(), "rb", true, platform::path_origin::given);
    if (body.peakList == nullptr) return false;
    struct stat status {};
    if (::fstat(::fileno(body.peakList), &status) != 0) return notRead(filePaths[0], "read", errno);
    body.peakListSize = status.st_size;
    if (!S_ISREG(status.st_mode) && !copyPeakList(body, filePaths[0], copy)) return false;
  }
  // A part per item; the first FILE part's text ends where the peak list
  // follows, a later FILE is named, not read: the upload passes it over.
  std::vector<std::string> parts;
  std::size_t files = 0;
  for (const form_item& item : items) {
    std::string part = "Content-Disposition: form-data; name=\"" + item.name + "\"";
    if (item.name == "FILE") {
      const std::string name = files < filePaths.size() ? filePaths[files] : std::string();
      part += "; filename=\"" + name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
      ++files;
    } else {
      part += "\r\n\r\n" + item.value;
    }
    parts.push_back(std::move(part));
  }
  bool readFailed = false;
  const auto occurs = [&](const std::string& text) {
    for (const std::string& part : parts) {
      if (part.find(text) != std::string::npos) return true;
    }
    return body.peakList && fileHolds(body.peakList, text, readFailed);
  };
  do body.boundary = randomBoundary();
  while (occurs(body.boundary) && !readFailed);
  if (readFailed) return notRead(filePaths[0], "read", errno);
  std::size_t firstFile = 0;
  while (firstFile < items.count() && items[firstFile].name != "FILE") ++firstFile;
  body.texts.assign(1, std::string());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    body.texts.back() += "--" + body.boundary + "\r\n" + parts[i];
    if (body.peakList && i == firstFile) body.texts.emplace_back();
    body.texts.back() += "\r\n";
  }
  body.texts.back() += "--" + body.boundary + "--\r\n";
  return true;
}

std::FILE* openRequestBody(const request_body& body, int job) {
  std::FILE* stream = ::fopencookie(new body_reader{&body}, "rb", {readBody, nullptr, nullptr, closeBody});
  if (stream == nullptr) {
    error_reporter::report(ERR_OPEN_FILE, job, kRequestName, "rb", std::strerror(errno));
    return nullptr;
  }
  ::setenv("REQUEST_METHOD", "POST", 1);
  ::setenv("CONTENT_TYPE", ("multipart/form-data; boundary=" + body.boundary).c_str(), 1);
  ::setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  return stream;
}

}  // namespace vendrax
