// A request given on the command line as NAME VALUE arguments, made into the
// request a web browser would post: a multipart/form-data body with one part
// per form item, the FILE part carrying the named peak list. The program's
// entry hands that body to the upload reader as the request body, so a
// command-line request is read, checked and converted exactly as a posted
// search form (embedded NAME=value lines of the peak list included) and
// searches like one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vendrax {

class form_items;

// The request in the program's arguments (the program path, the mode, then
// the rest): the words after the mode without the program's own options
// (-commandline, and -f, --taskID, --sessionID, --jobNumber with their
// values, wherever the argument reader takes them), read as NAME VALUE pairs
// the way readCommandLineRequest (search_form.h) reads them: QUE takes every
// word up to CLE, every other name the next word.
struct command_line_request {
  std::vector<std::string> words;  // the pairs, in order
  // The pairs but QUE's, each name with its value as typed.
  std::vector<std::pair<std::string, std::string>> typedArguments;
  std::string peakListPath;        // the value of the first FILE, as given
  std::vector<std::string> filePaths;  // the value of every FILE, as given
  bool queryText = false;          // a QUE pair
  std::string unpairedName;        // a last name without a value
};
command_line_request splitCommandLineRequest(const std::vector<std::string>& arguments);

// Whether the request can be searched; otherwise reports, with the job
// number, message 19 for a last name without a value, or message 26 when
// it names no peak list (no FILE with a value) and has no QUE.
bool checkCommandLineRequest(const command_line_request& request, int job);

// The body: a part per item in order, each value as it stands; the FILE
// items' parts name the filePaths in order as their file names (the paths
// as typed: the results file records the first as the file searched); the
// first carries that file's contents (no part content when the path is
// empty), a later one nothing. The peak list is not copied: it stays open
// and is read when the body is, between the texts around it. The boundary
// occurs nowhere in the body.
struct request_body {
  request_body() = default;
  request_body(const request_body&) = delete;
  request_body& operator=(const request_body&) = delete;
  ~request_body();
  // The body's size in bytes.
  std::int64_t size() const;

  std::vector<std::string> texts;  // the peak list's contents come between the first two
  std::FILE* peakList = nullptr;   // open while the body lives
  std::int64_t peakListSize = 0;
  std::string boundary;
};

// Where a peak list that cannot be read in place is copied: a pipe, a named
// pipe, standard input fed by a pipe or a device gives its bytes once, and
// the body needs them twice (the boundary is chosen among them, then they
// are sent). open makes an empty file for reading and writing that no name
// keeps (-1 with errno set); name is that file as the messages name it.
struct peak_list_copy {
  std::function<int()> open;
  std::string name;
};

// The body of the request's items. A peak list that is a regular file is
// read in place; any other is read once into a file copy makes, and the
// body reads that copy. False after message 12 when the peak list cannot
// be opened, or message 591 with the step that failed when it cannot be
// read or copied whole.
bool buildRequestBody(const form_items& items, const std::vector<std::string>& filePaths, request_body& body,
                      const peak_list_copy& copy);

// The body as a stream to read from its start (the caller closes it before
// the body ends), with CONTENT_TYPE (with the boundary), CONTENT_LENGTH and
// REQUEST_METHOD set as a web server sets them. Null after message 12 when
// the stream cannot be made. Call before any thread is started (it changes
// the environment). The message carries job.
std::FILE* openRequestBody(const request_body& body, int job);

}  // namespace vendrax
