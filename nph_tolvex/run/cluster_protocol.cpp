#include "nph_tolvex/run/cluster_protocol.h"

#include <algorithm>

#include "common/cluster/node_admin.h"

namespace vendrax {

namespace {
// A whole number of socket chunks, so that the pieces follow the sender's
// chunks.
constexpr std::int64_t kPieceSize = std::int64_t{128} * kSocketChunkSize;
}  // namespace

std::optional<std::vector<std::int64_t>> lineNumbers(std::string_view line, std::size_t count, std::int64_t minimum,
                                                     std::int64_t maximum) {
  std::vector<std::int64_t> numbers;
  std::size_t at = line.find(' ');
  while (at != std::string_view::npos && numbers.size() <= count) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const std::size_t next = line.find(' ', at);
    auto number = parsePeerNumber(line.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at),
                                  minimum, maximum);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    at = next;
  }
  if (numbers.size() != count) return std::nullopt;
  return numbers;
}

bool readAnnouncedBlock(m_socket& s, std::int64_t size, std::vector<unsigned char>& out) {
  out.clear();
  while (static_cast<std::int64_t>(out.size()) < size) {
    const std::int64_t piece = std::min(kPieceSize, size - static_cast<std::int64_t>(out.size()));
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(piece));
    const int got = socketReadLargeBlock(s, out.data() + at, static_cast<int>(piece), __LINE__, __FILE__);
    if (got != piece) {
      out.resize(at + static_cast<std::size_t>(std::max(got, 0)));
      return false;
    }
  }
  return true;
}

bool isGreeting(std::string_view reply) {
  return reply.size() >= static_cast<std::size_t>(kNodeGreetingLength) &&
         reply.substr(0, kNodeGreetingLength) == std::string_view(kNodeGreeting, kNodeGreetingLength);
}

}  // namespace vendrax
