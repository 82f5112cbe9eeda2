// The upload's own files: the ".tmp" copy of the peak list and the other
// temporary files beside the results file, and the copies of the request
// body (the last request's log copy, the ".inp" copy kept with the search).
#include "nph_tolvex/front/file_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/results/results_folder.h"
#include "platform/written_files.h"

namespace vendrax {

namespace {

// The name the copy of the request is written under until it is whole.
constexpr const char* kInputCopyPart = ".inp.tmp";

// The descriptor as a stream with fopen's mode letters; the descriptor is
// closed when that fails. A stream that writes writes through
// platform/written_files.h.
std::FILE* streamOf(int fd, const char* mode) {
  if (std::strpbrk(mode, "wa+")) return platform::open_written_stream(fd, mode);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, mode);
  if (!file && fd >= 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

// The copy of the last request (LastQueryAscFile): a log file the
// configuration names, rewritten by every search ("wb" for the first chunk,
// "a+b" after), readable and writable by the owner and the product's group.
std::FILE* openLastQueryCopy(const std::string& path, bool first) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (first ? O_TRUNC : O_APPEND);
  return streamOf(::open(path.c_str(), flags, 0660), first ? "wb" : "ab");
}

}  // namespace

file_upload::file_upload(search_request& request, query_list& queries, results_folder& folder)
    : request_(request), queries_(queries), folder_(folder) {}

file_upload::~file_upload() {
  closeFiles();
  discardInputCopy();
}

std::string file_upload::tempPath(const std::string& extension) const {
  if (!baseName_.empty()) return baseName_ + extension;
  return std::string(request_.options.InterFileBasePath) + "/" + run.resultsFileName + extension;
}

results_folder& file_upload::tempFolder() const {
  results_folder& folder = folder_;
  // Outside a cluster node the results file's writer has opened (and
  // claimed) it already; a node reads its request without one.
  const std::string base = tempPath("");
  if (!folder.isFor(base)) folder.open(base);
  return folder;
}

std::FILE* file_upload::openTempFile(const std::string& extension, const char* mode, bool report) const {
  results_folder& folder = tempFolder();
  const bool plus = std::strchr(mode, '+') != nullptr;
  const bool append = mode[0] == 'a';
  const int access = (plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY) | (append ? O_APPEND : 0);
  // "a" adds to a file of this search's that is there; "w" makes it anew.
  const int fd = mode[0] == 'w' ? folder.createFile(extension, access) : folder.openFile(extension, access);
  std::FILE* file = streamOf(fd, mode);
  if (!file && report)
    error_reporter::report(ERR_OPEN_FILE, request_.job, tempPath(extension).c_str(), mode, std::strerror(errno));
  return file;
}

void file_upload::writeFailed(const char* step, const std::string& path) const {
  const int error = errno ? errno : EIO;
  error_reporter::report(ERR_SEARCH_FILE_NOT_WRITTEN, request_.job, step, path.c_str(), std::strerror(error));
}

void file_upload::closeFiles() {
  // The stored lines are read back from these files: what their buffers
  // still held must reach them.
  if (tmpFile_ && std::fclose(tmpFile_) != 0) writeFailed("close", tmpPath_);
  tmpFile_ = nullptr;
  if (repFile_ && std::fclose(repFile_) != 0) writeFailed("close", tempPath(".rep"));
  repFile_ = nullptr;
}

void file_upload::keepInputCopy() {
  std::FILE* copy = inputCopy_;
  if (!copy) return;
  inputCopy_ = nullptr;
  if (std::fclose(copy) != 0) return inputCopyFailed("close");
  if (tempFolder().renameFile(kInputCopyPart, ".inp")) return;
  // Something not ours at the copy's name: the copy is left out, as when
  // its file cannot be made.
  if (errno == EEXIST) return tempFolder().removeFile(kInputCopyPart);
  inputCopyFailed("rename");
}

void file_upload::discardInputCopy() {
  if (!inputCopy_) return;
  std::fclose(inputCopy_);
  inputCopy_ = nullptr;
  tempFolder().removeFile(kInputCopyPart);
}

void file_upload::inputCopyFailed(const char* step) {
  const int error = errno;
  // Not kept half written: the copy goes, and the search ends.
  if (inputCopy_) std::fclose(inputCopy_);
  inputCopy_ = nullptr;
  tempFolder().removeFile(kInputCopyPart);
  errno = error;
  const bool renaming = std::strcmp(step, "rename") == 0;
  writeFailed(step, renaming ? tempPath(kInputCopyPart) + " to " + tempPath(".inp") : tempPath(kInputCopyPart));
}

void file_upload::dropRequestCopy() {
  discardInputCopy();
  tempFolder().removeFile(".inp");
}

void file_upload::reset(bool clearBaseName) {
  scanner_.reset();
  closeFiles();
  discardInputCopy();
  dataFiles_.clear();
  sortRecords_.clear();
  research_.clear();
  storedQueries_ = 0;
  storedLines_ = 0;
  largestFileQueries_ = 0;
  longestPeptide_ = 0;
  headLines_ = 0;
  title_.clear();
  if (clearBaseName) baseName_.clear();
}

bool file_upload::openTmp() {
  tmpPath_ = tempPath(".tmp");
  tmpFile_ = openTempFile(".tmp", "w+b");
  return tmpFile_ != nullptr;
}

// ---------------------------------------------------------------- copies

void file_upload::noData() { error_reporter::report(ERR_CONTENT_LENGTH_ZERO, request_.job); }

void file_upload::copyToLastQueryFile(const char* data, std::size_t count, std::int64_t offset) {
  const std::string& configured = request_.options.LastQueryAscFile;
  const std::string path = configured.empty() ? "../logs/lastquery.asc" : configured;
  std::FILE* file = openLastQueryCopy(path, offset == 0);
  bool written = file && std::fwrite(data, 1, count, file) == count;
  if (file && std::fclose(file) != 0) written = false;
  if (!written) error_reporter::report(ERR_WRITING_LASTQUERYASC, request_.job, path.c_str());
  if (run.monitorTest) setFilePermissions(path.c_str(), 1, 1, 1);
}

void file_upload::copyToInputFile(const char* data, std::size_t count, std::int64_t offset) {
  // Beside the results file, named after it: where the clean-up at the end
  // of the search looks. Made by this search at the first chunk and kept
  // open for the others; when it cannot be made (something that is not
  // ours stands at its name) the copy is left out.
  if (offset == 0) {
    discardInputCopy();
    inputCopy_ = openTempFile(kInputCopyPart, "wb", false);
  }
  if (inputCopy_ && std::fwrite(data, 1, count, inputCopy_) != count) inputCopyFailed("write");
}

void file_upload::lengthMismatch(std::int64_t bytesRead, std::int64_t expectedSize) {
  // The message shows the length announced, then the bytes that came; a
  // length beyond the message's numbers is shown as the largest one.
  const auto shown = [](std::int64_t count) { return static_cast<int>(std::min<std::int64_t>(count, INT_MAX)); };
  error_reporter::report(ERR_STDIN_ERROR, request_.job, shown(expectedSize), shown(bytesRead));
}

}  // namespace vendrax
