#include "tools/node_service/handshake_places.h"

#include <algorithm>
#include <map>
#include <utility>

namespace vendrax {

handshake_places::handshake_places(std::size_t places, std::uint64_t seed) : places_(places), draw_(seed) {
  held_.reserve(places);
}

handshake_places::admission handshake_places::admit(handshake entry) {
  if (held_.size() < places_ || held_.empty()) {
    held_.push_back(std::move(entry));
    return {};
  }
  admission made = makeWay(entry);
  if (made.madeWay)
    held_.push_back(std::move(entry));
  else
    made.madeWay = std::move(entry);  // refused
  return made;
}

handshake_places::admission handshake_places::makeWay(handshake& entry) {
  // A first message begun and not finished is no master's, which sends
  // its first message in one piece.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < held_.size(); ++i)
    if (held_[i].heard && !held_[i].requested) candidates.push_back(i);
  if (!candidates.empty()) return {takeOneOf(candidates), true};

  std::map<std::string, std::size_t> held;  // places by address, the newcomer's included
  for (const handshake& h : held_) ++held[h.source];
  const std::size_t newcomers = ++held[entry.source];
  std::size_t most = 0, fewest = held_.size() + 1;
  for (const auto& [source, count] : held) {
    most = std::max(most, count);
    fewest = std::min(fewest, count);
  }
  const bool even = most == fewest;
  const bool busiest = newcomers == most;
  // Of every address when they hold as many places; else of the newcomer's
  // when it is among the busiest, or of the busiest.
  const auto drawnFrom = [&](const handshake& h) {
    return even || (busiest ? h.source == entry.source : held[h.source] == most);
  };
  for (std::size_t i = 0; i < held_.size(); ++i)
    if (drawnFrom(held_[i]) && drawable(held_[i])) candidates.push_back(i);
  // The busiest address's handshakes that were answered just now make way
  // before the newcomer of another address is refused: they are that
  // address's as much as the others.
  if (candidates.empty() && !even && !busiest)
    for (std::size_t i = 0; i < held_.size(); ++i)
      if (drawnFrom(held_[i])) candidates.push_back(i);
  if (candidates.empty()) return {std::nullopt, !even};
  return {takeOneOf(candidates), !even};
}

handshake handshake_places::takeOneOf(const std::vector<std::size_t>& indices) {
  std::uniform_int_distribution<std::size_t> pick(0, indices.size() - 1);
  return take(held_[indices[pick(draw_)]].fd);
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
