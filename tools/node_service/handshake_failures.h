// The node service's failed handshakes, told in a bounded way: counted per
// source address and told once an interval, one count for each of the
// busiest addresses of the interval and one for all the others together, so
// that whatever a stranger sends, and from however many addresses, the
// service's logs grow by a bounded number of lines an interval.
//
// The counts are kept in a table of a bounded number of addresses: an
// address new to a full table takes the entry of the one counted least
// (the earliest to enter of those), whose count goes to the others. An
// address keeps its entry while it fails more often than the table's new
// addresses come, so a flooding address is named with the failures it had
// since it entered, however many addresses fail once each beside it; and
// every count told, of an address or of the others, is of failures that
// happened.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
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

  // Tells the addresses busiest of an interval, keeping counts of at most
  // tracked addresses (at least addresses).
  handshake_failures(clock::duration interval, std::size_t addresses, std::size_t tracked);

  // One failed handshake of the source address.
  void count(const std::string& source, clock::time_point now);
  // When the counts are to be told; max while there are none.
  clock::time_point due() const;
  // Hands the counts over, the busiest addresses first (the most failures
  // first, equal counts in the order of their addresses' texts) and the
  // others last, with the whole seconds they were counted in (at least 1),
  // and starts a new interval with none.
  std::vector<count_of> take(clock::time_point now, int& seconds);
  // Forgets the counts, as take does, when there is no memory to hand them
  // over: their total, to be told together.
  int forget(clock::time_point now, int& seconds);

 private:
  // The seconds counted by now; at least 1.
  int secondsTo(clock::time_point now) const;

  struct entry {
    int failures = 0;
    std::uint64_t entered = 0;  // the order in which addresses entered the table
  };

  const clock::duration interval_;
  const std::size_t addresses_;
  const std::size_t tracked_;
  clock::time_point started_;
  std::unordered_map<std::string, entry> bySource_;
  std::uint64_t entries_ = 0;
  int others_ = 0;
};

}  // namespace vendrax
