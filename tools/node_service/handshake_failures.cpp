/*
 * Counts failures by source address between two tellings. count fills the table, due says when the
 * interval that began with the first failure is over, and take or forget empties it. The times
 * come in from the caller, so no clock is read here.
 */
#include "tools/node_service/handshake_failures.h"

#include <algorithm>
#include <cstdint>

namespace vendrax {

namespace {

// A count that goes on adding stays at the largest int.
int plusOne(int count) { return count < INT32_MAX ? count + 1 : count; }
// Compares by subtraction, so the test itself cannot overflow; b must not be negative.
int sum(int a, int b) { return a < INT32_MAX - b ? a + b : INT32_MAX; }

}  // namespace

handshake_failures::handshake_failures(clock::duration interval, std::size_t addresses, std::size_t tracked)
    : interval_(interval), addresses_(addresses), tracked_(std::max(tracked, addresses)) {
  bySource_.reserve(tracked_);
}

void handshake_failures::count(const std::string& source, clock::time_point now) {
  // The first failure after a telling starts the interval, so idle time before it is not counted.
  if (bySource_.empty() && others_ == 0) started_ = now;
  auto found = bySource_.find(source);
  if (found != bySource_.end()) {
    found->second.failures = plusOne(found->second.failures);
    return;
  }
  if (bySource_.size() >= tracked_) {
    auto least = std::min_element(bySource_.begin(), bySource_.end(), [](const auto& a, const auto& b) {
      return a.second.failures != b.second.failures ? a.second.failures < b.second.failures
                                                    : a.second.entered < b.second.entered;
    });
    // The evicted count moves to others_, so its failures are still told; the address starts again
    // at 1 if it returns.
    others_ = sum(others_, least->second.failures);
    bySource_.erase(least);
  }
  bySource_.emplace(source, entry{1, entries_++});
}

handshake_failures::clock::time_point handshake_failures::due() const {
  return bySource_.empty() && others_ == 0 ? clock::time_point::max() : started_ + interval_;
}

int handshake_failures::secondsTo(clock::time_point now) const {
  // Rounded up: 1.2 seconds give 2, and 0 is raised to 1.
  const auto counted = std::chrono::ceil<std::chrono::seconds>(now - started_).count();
  return static_cast<int>(std::clamp<decltype(counted)>(counted, 1, INT32_MAX));
}

std::vector<handshake_failures::count_of> handshake_failures::take(clock::time_point now, int& seconds) {
  seconds = secondsTo(now);
  std::vector<count_of> counts;
  counts.reserve(bySource_.size());
  for (const auto& [source, e] : bySource_) counts.push_back({source, e.failures});
  std::sort(counts.begin(), counts.end(), [](const count_of& a, const count_of& b) {
    return a.failures != b.failures ? a.failures > b.failures : a.source < b.source;
  });
  int others = others_;
  // With addresses_ 2, counts 9, 4, 3, 1 and others_ 5, the result is 9, 4 and a last entry of 9.
  for (std::size_t i = addresses_; i < counts.size(); ++i) others = sum(others, counts[i].failures);
  if (counts.size() > addresses_) counts.resize(addresses_);
  if (others > 0) counts.push_back({std::string(), others});
  bySource_.clear();
  entries_ = 0;
  others_ = 0;
  return counts;
}

int handshake_failures::forget(clock::time_point now, int& seconds) {
  seconds = secondsTo(now);
  // Builds no list, so unlike take it needs no memory for the counts.
  int failures = others_;
  for (const auto& [source, e] : bySource_) failures = sum(failures, e.failures);
  bySource_.clear();
  entries_ = 0;
  others_ = 0;
  return failures;
}

}  // namespace vendrax
