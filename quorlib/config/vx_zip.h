// Data packed with zlib behind a 4-byte length (least significant byte
// first): the form in which the web server sends the unimod XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class vx_zip : public vx_errors {
 public:
  // The largest uncompressed length, 100 MB.
  static constexpr std::uint32_t kMaxLength = 104857600;

  // With compressed set the bytes are the packed form and are expanded;
  // otherwise they are plain data and are packed. Failures are recorded in the
  // object's error list (isOk).
  vx_zip(bool compressed, const char* bytes, std::size_t length);
  vx_zip(bool compressed, const std::string& bytes);
  vx_zip(const vx_zip&) = default;
  vx_zip& operator=(const vx_zip&) = default;
  ~vx_zip() override = default;

  // Copy at most size bytes of that form; the number copied.
  std::size_t getCompressed(char* buffer, std::size_t size) const;
  std::size_t getUncompressed(char* buffer, std::size_t size) const;
  std::uint32_t getCompressedLength() const { return compressedLength_; }
  std::uint32_t getUncompressedLength() const { return uncompressedLength_; }
  const std::string& getCompressedText() const { return compressed_; }
  const std::string& getUncompressedText() const { return uncompressed_; }

 private:
  void expand(const char* bytes, std::size_t length);
  void pack(const char* bytes, std::size_t length);
  // Records the message for a zlib result other than Z_OK.
  void recordZlibError(int result, unsigned long reached);

  std::uint32_t uncompressedLength_ = 0;
  std::uint32_t compressedLength_ = 0;  // the 4-byte prefix included
  std::string uncompressed_;
  std::string compressed_;
};

}  // namespace vendrax
