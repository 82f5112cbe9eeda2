// The page the search program writes around the search and its restart in
// the background.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/cgi_variables.h"
#include "nph_tolvex/front/program_arguments.h"
#include "nph_tolvex/front/search_field_help.h"
#include "nph_tolvex/run/program_page.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

// The response's status line, server line and content type: the program
// writes the whole response of the web server (a non-parsed-header CGI).
void printResponseHead(const char* status) {
  if (const char* protocol = getCgiVar("SERVER_PROTOCOL")) std::printf("%s %s\n", protocol, status);
  if (const char* software = getCgiVar("SERVER_SOFTWARE")) std::printf("Server: %s\n", software);
  std::printf("Content-type: text/html\n");
  std::printf("Pragma: no-cache\n\n");
}

// The head of a page that refuses the request before any search.
void printRefusalHead() {
  printResponseHead("400 Bad Request");
  std::printf("<HTML>\n<HEAD><TITLE>Tolvex search program</TITLE></HEAD><BODY BGCOLOR='#FFFFFF'>\n");
}

}  // namespace

void printCgiHead() {
  printResponseHead("200 OK");
  std::printf("<HTML>\n");
  std::printf("<HEAD><TITLE>Tolvex searching...</TITLE>\n");
  std::printf("<META HTTP-EQUIV=\"Expires\" CONTENT=\"0\">\n");
  std::printf("<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n");
  std::printf("</HEAD><BODY BGCOLOR='#FFFFFF'>\n");
  // Ten comment lines close the head.
  for (int i = 0; i < 10; ++i) std::printf("<!-- comment here -->\n");
  std::fflush(stdout);
}

void printSearchTitle(const std::string& logoImage, const std::string& message) {
  std::printf(
      "<H1><IMG SRC=\"%s\" WIDTH=\"88\" HEIGHT=\"31\" ALIGN=\"TOP\" BORDER=\"0\" NATURALSIZEFLAG=\"3\"> Tolvex "
      "Search</H1>\n",
      htmlEscape(logoImage).c_str());
  if (!message.empty()) std::printf("%s", message.c_str());
  std::fflush(stdout);
}

void printUsage(const std::string& programPath) {
  if (!getCgiVar("GATEWAY_INTERFACE") && !getCgiVar("REQUEST_METHOD")) {
    std::fputs(programUsage(programPath).c_str(), stdout);
  } else {
    // A browser is shown the program's name, never where the server keeps it.
    const std::string usage = programUsage(std::filesystem::path(programPath).filename().string());
    printRefusalHead();
    std::printf("<H1>No search was given</H1>\n");
    std::printf("<P>This program runs the searches that the Tolvex search forms post to it. "
                "Submit your search from a search form.</P>\n");
    std::printf("<PRE>%s</PRE>\n</BODY></HTML>\n", htmlEscape(usage).c_str());
  }
  std::fflush(stdout);
}

void program_page::setClient(bool commandLine, bool bareOutput) {
  commandLine_ = commandLine;
  bareOutput_ = bareOutput;
  // A command-line run shows what the search page would: the warnings, and
  // the messages before the one that refuses the run.
  error_reporter::setConsoleWarnings(commandLine);
}

void program_page::head(bool forked) const {
  if (page() && !forked) printCgiHead();
}

void program_page::refusalHead() const {
  if (!page()) return;
  printRefusalHead();
  std::fflush(stdout);
}

void program_page::title(const std::string& logoImage, const std::string& message) const {
  if (page()) printSearchTitle(logoImage, message);
}

bool program_page::uploadFinished(bool withFile, bool emailNotice) const {
  if (commandLine_) return false;
  std::printf("Finished uploading search details%s...<BR>\n", withFile ? " and file" : "");
  if (emailNotice) {
    std::printf("<B>IMPORTANT:</B> If you get disconnected or choose not to wait for your search results<BR>");
    std::printf("DO NOT RESUBMIT THE SEARCH. Your results will be sent by email when the search is complete<BR>\n");
  }
  return emailNotice;
}

void program_page::searching() const {
  if (!commandLine_) std::printf("\n\nSearching....<BR>\n");
  std::fflush(stdout);
}

void program_page::stageStarts(int stageCount, const char* name) const {
  if (!commandLine_ && stageCount > 1) std::printf("Search stage: %s<BR>\n", name);
}

void program_page::stageEnds(int stageCount, const char* name) const {
  if (!commandLine_ && stageCount > 1) std::printf("%s complete<BR>\n", name);
  std::fflush(stdout);
}

bool program_page::success(const std::string& resultsFile) const {
  if (commandLine_) std::printf("SUCCESS\n%s\n", resultsFile.c_str());
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

namespace {

// The run goes on in a child: the parent ends at once, so that the web
// server sees the end of the program it started (and has nothing left to
// end), while the child keeps the descriptors. The child no longer belongs
// to the web server's process group, and a connection closed by the browser
// only makes its writes fail. False (errno set) when no child could be made:
// the run goes on in this process.
bool continueInChild() {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child > 0) std::_Exit(0);
  ::setsid();
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

// Points the descriptor at the file, or at /dev/null when the file cannot be
// opened.
void redirect(int fd, const std::string& path, int flags) {
  int target = path.empty() ? -1 : ::open(path.c_str(), flags | O_CLOEXEC, 0660);
  if (target < 0) target = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (target < 0) return;
  ::dup2(target, fd);
  ::close(target);
}

}  // namespace

void program_page::release() const {
  std::fflush(stdout);
  std::fflush(stderr);
  redirect(STDOUT_FILENO, "/dev/null", O_WRONLY);
  // A web server ends the request only once both the output and the error
  // stream are closed: standard error goes where the program's messages go.
  redirect(STDERR_FILENO, platform::to_native_path(error_reporter::logPaths().errorLog),
           O_WRONLY | O_APPEND | O_CREAT);
  // A web server ends the program it started once the answer is out
  // (SIGTERM, then SIGKILL): what the run still does (the results mail, with
  // its program's deadline and its mail file) goes on in a child that the
  // server does not know.
  continueInChild();
}

bool restartInBackground(const program_arguments& arguments) {
  if (continueInChild()) return true;
  std::string commandLine;
  for (const std::string& word : arguments.words) commandLine += word + " ";
  commandLine += kForkedArgument;
  reportLastError(ERR_FAIL_FORK, commandLine.c_str());
  return false;
}

}  // namespace vendrax
