// Digests that tell whether two computers hold the same bytes: SHA-256 of a
// file's content or of a text, so that a cluster master and its nodes can
// compare their databases and definition files by a line each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace vendrax {

using content_digest = std::array<std::uint8_t, 32>;

// The digest of the file's bytes, read in pieces (never the whole file at
// once); nullopt when the file cannot be opened or read to its end.
std::optional<content_digest> fileDigest(const std::string& path);
// The same of what is left to read of an open descriptor (left open).
std::optional<content_digest> descriptorDigest(int fd);
content_digest textDigest(std::string_view text);

// The bytes as lower-case hex, two characters a byte.
std::string hexText(std::span<const std::uint8_t> bytes);
// The length of a digest's hexText.
inline constexpr std::size_t kDigestTextLength = 2 * std::tuple_size_v<content_digest>;
// Whether the text is exactly length lower-case hex digits, as hexText
// writes them.
bool isHexText(std::string_view text, std::size_t length);

}  // namespace vendrax
