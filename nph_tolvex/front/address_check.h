// Two optional steps of a search request that a site switches on by placing
// a file beside the program: the check of the user's e-mail address by the
// site's script "../x-cgi/verify.pl", and the advert line, one randomly
// chosen line of "../config/adverts" shown on the search page.
//
// The script is run as a program with the address as its one argument (no
// shell sees the address), with its standard input and output on
// /dev/null, in a process group of its own, under a time limit, at which it
// is ended with every process it started. Its exit status decides: 0 accepts the address, 1 to 8 name why it
// is not acceptable (messages 372 to 379); a script that cannot be started,
// ends otherwise or outlives the limit refuses the request as well, so that
// a broken check never lets a request through.
#pragma once

#include <string>

namespace vendrax {

inline constexpr const char* kVerifyScript = "../x-cgi/verify.pl";
inline constexpr const char* kAdvertsFile = "../config/adverts";
inline constexpr int kVerifyTimeoutMs = 30000;

struct verify_request {
  std::string email;  // the USEREMAIL field; empty when unset
  int mode = 1;       // the program's mode with its 0x1000 bit
  bool clusterNode = false;  // this computer is a node, whose master checked the request
  std::string script = kVerifyScript;
  int timeoutMs = kVerifyTimeoutMs;
  int job = 0;  // the job number of the messages
};

// Runs the check; true when the request may go on (also when the script's
// folder holds no such name, or is itself missing from a folder that is
// there, on a cluster node and in the monitor's test searches). A script that is there but cannot be run or
// reached, such as a link to nothing or a folder that cannot be entered,
// refuses the request.
// An empty address is message 380. An address that no mail can go to
// (mailAddressProblem) is never given to the script: message 523 says why
// and message 379 refuses the request. The address goes to the script only
// up to the first of "`;|><" (which such an address never holds); messages
// quote it whole. A script that fails is
// message 350 (for the administrator) followed by message 379.
bool runVerifyScript(const verify_request& request);

// Reports one randomly chosen non-empty line of the adverts file as message
// 381 (without its line end); nothing when the file's folder holds no such
// name or the file holds no such line; message 382 when it cannot be read
// (a link to nothing, a folder on the way that cannot be entered). The messages carry job.
void showAdvert(int job, const std::string& path = kAdvertsFile);

}  // namespace vendrax
