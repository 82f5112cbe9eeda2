#include "tools/node_service/handshake_places.h"

#include <algorithm>
#include <utility>

namespace vendrax {

handshake_places::handshake_places(std::size_t places, std::uint64_t seed) : places_(places), draw_(seed) {
  held_.reserve(places);
}

std::optional<handshake> handshake_places::admit(handshake entry) {
  std::optional<handshake> madeWay;
  if (held_.size() >= places_ && !held_.empty()) {
    // A first message begun and not finished is no master's, which sends
    // its first message in one piece.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < held_.size(); ++i)
      if (held_[i].heard && !held_[i].requested) candidates.push_back(i);
    if (candidates.empty())
      for (std::size_t i = 0; i < held_.size(); ++i) candidates.push_back(i);
    std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
    madeWay = take(held_[candidates[pick(draw_)]].fd);
  }
  held_.push_back(std::move(entry));
  return madeWay;
}

handshake* handshake_places::find(int fd) {
  auto found = std::find_if(held_.begin(), held_.end(), [fd](const handshake& h) { return h.fd == fd; });
  return found == held_.end() ? nullptr : &*found;
}

handshake handshake_places::take(int fd) {
  auto found = std::find_if(held_.begin(), held_.end(), [fd](const handshake& h) { return h.fd == fd; });
  handshake taken = std::move(*found);
  if (found != held_.end() - 1) *found = std::move(held_.back());
  held_.pop_back();
  return taken;
}

}  // namespace vendrax
