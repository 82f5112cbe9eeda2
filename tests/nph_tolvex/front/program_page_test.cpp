// The search page's head and title, and the restart of a run in the
// background.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "nph_tolvex/front/program_arguments.h"
#include "nph_tolvex/run/program_page.h"
#include "tests/support/temp_folder.h"

namespace vendrax {
namespace {

std::string captured(void (*print)()) {
  ::testing::internal::CaptureStdout();
  print();
  return ::testing::internal::GetCapturedStdout();
}

TEST(program_page, CgiHeadWithAndWithoutTheServersVariables) {
  ::unsetenv("SERVER_PROTOCOL");
  ::unsetenv("SERVER_SOFTWARE");
  const std::string body =
      "Content-type: text/html\nPragma: no-cache\n\n<HTML>\n<HEAD><TITLE>Tolvex searching...</TITLE>\n"
      "<META HTTP-EQUIV=\"Expires\" CONTENT=\"0\">\n<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n"
      "</HEAD><BODY BGCOLOR='#FFFFFF'>\n";
  std::string comments;
  for (int i = 0; i < 10; ++i) comments += "<!-- comment here -->\n";
  EXPECT_EQ(captured(printCgiHead), body + comments);
  ::setenv("SERVER_PROTOCOL", "HTTP/1.1", 1);
  ::setenv("SERVER_SOFTWARE", "Apache", 1);
  EXPECT_EQ(captured(printCgiHead), "HTTP/1.1 200 OK\nServer: Apache\n" + body + comments);
  ::unsetenv("SERVER_PROTOCOL");
  ::unsetenv("SERVER_SOFTWARE");
}

TEST(program_page, TitleWithLogoAndMessage) {
  ::testing::internal::CaptureStdout();
  printSearchTitle("../images/logo.gif", "<B>Maintenance tonight</B>\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "<H1><IMG SRC=\"../images/logo.gif\" WIDTH=\"88\" HEIGHT=\"31\" ALIGN=\"TOP\" BORDER=\"0\" "
            "NATURALSIZEFLAG=\"3\"> Tolvex Search</H1>\n<B>Maintenance tonight</B>\n");
}

// The lines around the search for each kind of client: the browser's page
// gets them all, a command-line run only its closing lines, and a run
// without page output (mode 5) still tells of the upload and the search.
TEST(program_page, LinesAroundTheSearchFollowTheClient) {
  struct client_case {
    bool commandLine;
    bool bareOutput;
    const char* lines;
  };
  const client_case cases[] = {
      {false, false,
       "<H1><IMG SRC=\"logo.gif\" WIDTH=\"88\" HEIGHT=\"31\" ALIGN=\"TOP\" BORDER=\"0\" NATURALSIZEFLAG=\"3\"> "
       "Tolvex Search</H1>\nFinished uploading search details and file...<BR>\n<B>IMPORTANT:</B> If you get "
       "disconnected or choose not to wait for your search results<BR>DO NOT RESUBMIT THE SEARCH. Your results will "
       "be sent by email when the search is complete<BR>\n\n\nSearching....<BR>\nSearch stage: standard search<BR>\n"
       "standard search complete<BR>\n"},
      {false, true,
       "Finished uploading search details and file...<BR>\n<B>IMPORTANT:</B> If you get disconnected or choose not "
       "to wait for your search results<BR>DO NOT RESUBMIT THE SEARCH. Your results will be sent by email when the "
       "search is complete<BR>\n\n\nSearching....<BR>\nSearch stage: standard search<BR>\n"
       "standard search complete<BR>\n"},
      {true, false, "SUCCESS\n../data/F000001.dat\n"},
  };
  for (const client_case& c : cases) {
    program_page page;
    page.setClient(c.commandLine, c.bareOutput);
    ::testing::internal::CaptureStdout();
    page.title("logo.gif", "");
    // The mail is promised wherever the page says so: not on the command line.
    EXPECT_EQ(page.uploadFinished(true, true), !c.commandLine);
    page.searching();
    page.stageStarts(1, "standard search");  // one stage: no stage lines
    page.stageStarts(2, "standard search");
    page.stageEnds(2, "standard search");
    page.success("../data/F000001.dat");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.lines) << c.commandLine << c.bareOutput;
  }
}

// The process that restarts ends at once with 0; the copy goes on in a
// session of its own, and a closed connection does not end it.
TEST(program_page, RestartInBackgroundLeavesTheSearchToTheChild) {
  test_support::temp_folder folder;
  const std::string marker = folder.file("child");
  program_arguments arguments;
  arguments.words = {"nph-tolvex1", "1"};
  EXPECT_EXIT(
      {
        if (restartInBackground(arguments)) {
          struct sigaction action {};
          sigaction(SIGPIPE, nullptr, &action);
          std::ofstream(marker) << (::getsid(0) == ::getpid()) << (action.sa_handler == SIG_IGN);
        }
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text;
  for (int i = 0; i < 100 && text.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(marker) >> text;
  }
  EXPECT_EQ(text, "11");
}

}  // namespace
}  // namespace vendrax
