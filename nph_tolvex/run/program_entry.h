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

namespace vendrax {

// The main configuration file of the installation, relative to the working
// directory (the cgi folder).
inline constexpr const char* kMainConfigFile = "../config/tolvex.dat";

// The program: argc and argv as main receives them. "--version" or "--help"
// as the only argument, unless a web server made it from the query string,
// prints the version or the fields of a command-line search and returns 0;
// without any argument the program prints its usage (printUsage) and
// returns 0.
int runSearchProgram(int argc, char** argv);

}  // namespace vendrax
