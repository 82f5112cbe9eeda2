#include "nph_tolvex/front/program_request.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/front/program_arguments.h"
#include "platform/paths.h"
#include "platform/written_files.h"

namespace vendrax {

namespace {

// The request's copy that the upload reader reads: an anonymous file in
// memory, named so in the messages about it.
constexpr const char* kRequestCopyName = "tolvex-request";
constexpr const char* kRequestCopy = "the copy of the request in memory";

// The file a user named, opened as spelt.
bool readWholeFile(const std::string& path, std::string& text) {
  std::FILE* file = openFile(path.c_str(), "rb", true, platform::path_origin::given);
  if (file == nullptr) return false;
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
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

bool buildRequestBody(const form_items& items, const std::vector<std::string>& filePaths, std::string& body,
                      std::string& boundary) {
  std::string peakList;
  if (!filePaths.empty() && !filePaths[0].empty() && !readWholeFile(filePaths[0], peakList)) return false;
  std::vector<std::string> parts;
  std::size_t files = 0;
  for (const form_item& item : items) {
    std::string part = "Content-Disposition: form-data; name=\"" + item.name + "\"";
    if (item.name == "FILE") {
      // A later FILE is named, not read: the upload passes it over.
      const std::string name = files < filePaths.size() ? filePaths[files] : std::string();
      part += "; filename=\"" + name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
              (files == 0 ? peakList : std::string());
      ++files;
    } else {
      part += "\r\n\r\n" + item.value;
    }
    parts.push_back(std::move(part));
  }
  const auto occurs = [&](const std::string& text) {
    for (const std::string& part : parts) {
      if (part.find(text) != std::string::npos) return true;
    }
    return false;
  };
  do boundary = randomBoundary();
  while (occurs(boundary));
  body.clear();
  for (const std::string& part : parts) body += "--" + boundary + "\r\n" + part + "\r\n";
  body += "--" + boundary + "--\r\n";
  return true;
}

std::FILE* openRequestBody(const std::string& body, const std::string& boundary, int job) {
  const int fd = ::memfd_create(kRequestCopyName, MFD_CLOEXEC);
  if (fd < 0) {
    error_reporter::report(ERR_OPEN_FILE, job, kRequestCopy, "w+b", std::strerror(errno));
    return nullptr;
  }
  // A file size limit (ulimit -f) holds for the copy as for any file the
  // search writes: its failure is told with the step and the reason.
  if (!platform::write_all(fd, body.data(), body.size())) {
    const int error = errno;
    ::close(fd);
    error_reporter::report(ERR_SEARCH_FILE_NOT_WRITTEN, job, "write", kRequestCopy, std::strerror(error));
    return nullptr;
  }
  std::FILE* stream = ::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    error_reporter::report(ERR_OPEN_FILE, job, kRequestCopy, "rb", std::strerror(error));
    return nullptr;
  }
  ::setenv("REQUEST_METHOD", "POST", 1);
  ::setenv("CONTENT_TYPE", ("multipart/form-data; boundary=" + boundary).c_str(), 1);
  ::setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  return stream;
}

}  // namespace vendrax
