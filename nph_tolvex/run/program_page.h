// The page of the search program: the CGI head, the title and the usage
// page, the restart in the background, and the page's lines around the
// search.
//
// The lines the search program writes to its client around the search: on
// the search page (a browser's connection) the head, the title, the end of
// the upload, the stages and the start of the search; on the command line
// only the closing "SUCCESS" lines. Mode 5 (bare output) writes no page.
// The search's progress dots and the end of the page are the search
// driver's (search_progress.h).
#pragma once

#include <string>

namespace vendrax {

struct program_arguments;

// The CGI response head of the search page: the status line and server line
// when the web server gives SERVER_PROTOCOL and SERVER_SOFTWARE, the content
// type, the page head and ten comment lines; flushed.
void printCgiHead();

// The page title: the logo image and the heading, then the configured
// message when there is one; flushed.
void printSearchTitle(const std::string& logoImage, const std::string& message);

// How the program is run, for a run without any argument: as text, or as
// an HTML error page when a web server runs the program (GATEWAY_INTERFACE
// or REQUEST_METHOD is set), which names the program by its file name alone;
// flushed.
void printUsage(const std::string& programPath);

// Restarts the run in the background: the process forks; the parent ends at
// once with exit code 0 and the child goes on with the same standard input,
// output and error (the browser connection), in a session of its own and
// without dying of a closed connection, so the search completes when the
// browser goes away. When the fork fails, message 173 is reported and false
// is returned: the search then runs in this process.
bool restartInBackground(const program_arguments& arguments);

class program_page {
 public:
  // How the run talks to its client; set once the program's options are
  // read. On the command line the messages that do not end the search go to
  // standard error.
  void setClient(bool commandLine, bool bareOutput);

  // The CGI response head (printCgiHead), unless the run is the background
  // copy of a run that wrote it already.
  void head(bool forked) const;
  // The response head of a request that is refused before any search (a
  // mode that is none): the status line "400 Bad Request", the headers and
  // the page head, so that the message that follows reaches a browser as a
  // page; flushed.
  void refusalHead() const;
  // The logo and heading, then the configured message (printSearchTitle).
  void title(const std::string& logoImage, const std::string& message) const;
  // The request has been read; with emailNotice the warning not to submit
  // the search again, since its results go by e-mail. True when the page
  // promised that mail (not on the command line).
  bool uploadFinished(bool withFile, bool emailNotice) const;
  void searching() const;
  // A stage of a two-stage search starts or ends (name: its stage name).
  void stageStarts(int stageCount, const char* name) const;
  void stageEnds(int stageCount, const char* name) const;
  // The end of a run on the command line: "SUCCESS" and the results file.
  // True when every line of the page or output reached its reader (a
  // browser that went away makes the writes fail).
  bool success(const std::string& resultsFile) const;
  // Ends the page for its reader while the run goes on: standard output
  // goes to /dev/null and standard error to the error log from here, so
  // that the web server sees the end of the answer, and the run goes on in
  // a child process of its own, which the web server does not end.
  void release() const;

 private:
  bool page() const { return !commandLine_ && !bareOutput_; }

  bool commandLine_ = false;
  bool bareOutput_ = false;
};

}  // namespace vendrax
