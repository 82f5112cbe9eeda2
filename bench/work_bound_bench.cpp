// The search program run once in this process, followed on the standard
// error by what the search cost: its processor seconds (every thread's user
// and system time) and the units of scoring work its queries counted
// against the work bound. bench/work_bound_kinds.sh runs it in an
// installation's cgi folder with a search's command-line arguments, once
// per kind of request.
#include <sys/resource.h>

#include <cstdio>

#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/run/program_entry.h"

namespace {

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int code = vendrax::runSearchProgram(argc, argv);
  std::fprintf(stderr, "work %.3f %lld\n", processorSeconds(),
               static_cast<long long>(vendrax::workUnitsCountedInProcess()));
  return code;
}
