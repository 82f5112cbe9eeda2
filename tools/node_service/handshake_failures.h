// The node service's failed handshakes, told in a bounded way: counted per
// source address and told once an interval, one count for each of the first
// addresses of the interval and one for all the others together, so that
// whatever a stranger sends, and from however many addresses, the service's
// logs grow by a bounded number of lines an interval.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vendrax {

class handshake_failures {
 public:
  using clock = std::chrono::steady_clock;
  // A count of failures; from the others when source is empty.
  struct count_of {
    std::string source;
    int failures = 0;
  };

  handshake_failures(clock::duration interval, std::size_t addresses);

  // One failed handshake of the source address.
  void count(const std::string& source, clock::time_point now);
  // When the counts are to be told; max while there are none.
  clock::time_point due() const;
  // Hands the counts over, addresses in order and the others last, with
  // the whole seconds they were counted in (at least 1), and starts a new
  // interval with none.
  std::vector<count_of> take(clock::time_point now, int& seconds);

 private:
  const clock::duration interval_;
  const std::size_t addresses_;
  clock::time_point started_;
  std::map<std::string, int> bySource_;
  int others_ = 0;
};

}  // namespace vendrax
