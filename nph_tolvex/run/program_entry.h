// The entry of the search program nph-tolvex1: one process runs one search.
//
// runSearchProgram decides the mode of the run from the command line
// (program_arguments.h), writes the CGI response head, reads the
// configuration, enforces the queue limit, restarts itself in the background
// so that the search survives a dropped browser connection, reads the
// request (a multipart upload on standard input, or name/value pairs on the
// command line), validates it, runs every search stage over every block of
// queries and ends with the final page, the status file and the clean-up.
//
// Exit codes: 0 on every ordinary path; the message number modulo 256 when a
// message whose class ends the search is reported; 255 when the job is
// killed (from job control, or by SIGTERM, SIGINT or SIGHUP) or memory runs
// out.
#pragma once

#include <string>

namespace vendrax {

struct program_arguments;

// The main configuration file of the installation, relative to the working
// directory (the cgi folder).
inline constexpr const char* kMainConfigFile = "../config/tolvex.dat";

// The CGI response head of the search page: the status line and server line
// when the web server gives SERVER_PROTOCOL and SERVER_SOFTWARE, the content
// type, the page head and ten comment lines; flushed.
void printCgiHead();

// The page title: the logo image and the heading, then the configured
// message when there is one; flushed.
void printSearchTitle(const std::string& logoImage, const std::string& message);

// How the program is run, for a run without any argument: as text, or as
// an HTML error page when a web server runs the program (GATEWAY_INTERFACE
// or REQUEST_METHOD is set); flushed.
void printUsage(const std::string& programPath);

// Restarts the run in the background: the process forks; the parent ends at
// once with exit code 0 and the child goes on with the same standard input,
// output and error (the browser connection), in a session of its own and
// without dying of a closed connection, so the search completes when the
// browser goes away. When the fork fails, message 173 is reported and false
// is returned: the search then runs in this process.
bool restartInBackground(const program_arguments& arguments);

// The program: argc and argv as main receives them. "--version" or "--help"
// as the only argument, unless a web server made it from the query string,
// prints the version or the fields of a command-line search and returns 0;
// without any argument the program prints its usage (printUsage) and
// returns 0.
int runSearchProgram(int argc, char** argv);

}  // namespace vendrax
