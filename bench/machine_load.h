#pragma once
// The load of the machine a benchmark ran on, printed beside its figures.
#include <cstdio>
#include <string>

namespace bench_support {

// What `uptime` prints (the load averages among it), without its line end;
// empty when it cannot be run.
inline std::string uptime() {
  std::string text;
  if (FILE* p = ::popen("uptime", "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, p)) text = line;
    ::pclose(p);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace bench_support
