#include "tools/node_service/handshake_failures.h"

#include <algorithm>
#include <cstdint>

namespace vendrax {

handshake_failures::handshake_failures(clock::duration interval, std::size_t addresses)
    : interval_(interval), addresses_(addresses) {}

void handshake_failures::count(const std::string& source, clock::time_point now) {
  if (bySource_.empty() && others_ == 0) started_ = now;
  auto found = bySource_.find(source);
  if (found != bySource_.end())
    ++found->second;
  else if (bySource_.size() < addresses_)
    bySource_.emplace(source, 1);
  else
    ++others_;
}

handshake_failures::clock::time_point handshake_failures::due() const {
  return bySource_.empty() && others_ == 0 ? clock::time_point::max() : started_ + interval_;
}

std::vector<handshake_failures::count_of> handshake_failures::take(clock::time_point now, int& seconds) {
  const auto counted = std::chrono::ceil<std::chrono::seconds>(now - started_).count();
  seconds = static_cast<int>(std::clamp<decltype(counted)>(counted, 1, INT32_MAX));
  std::vector<count_of> counts;
  for (const auto& [source, failures] : bySource_) counts.push_back({source, failures});
  if (others_ > 0) counts.push_back({std::string(), others_});
  bySource_.clear();
  others_ = 0;
  return counts;
}

}  // namespace vendrax
