// MD5 digests, base64 text, and the salted password digest text that user
// records keep instead of passwords:
//   "$1$" + salt (8 characters) + base64 of MD5(salt + password) (24 characters).
// The format is kept so that existing user files still log in; it is one MD5
// over salt and password, not the iterated scheme of crypt(3).
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace vendrax {

class vx_md5 {
 public:
  vx_md5();
  ~vx_md5();
  vx_md5(const vx_md5&) = delete;
  vx_md5& operator=(const vx_md5&) = delete;

  // One digest: init, any number of updates, final.
  void init();
  void update(const void* bytes, std::size_t length);
  // Writes the 16 digest bytes and wipes the work area.
  void final(unsigned char digest[16]);

  // Standard base64; a line feed after every 76 characters of output.
  static std::string encodeBase64(const void* bytes, std::size_t length);

  // The 35-character digest text. A salt of exactly 8 characters is used as
  // it is; any other gives a fresh salt from the system's random source
  // (empty text when none can be drawn).
  static std::string makePasswordDigest(const std::string& salt, const std::string& password);
  // 0 the password matches, 1 it does not, 2 the stored text is shorter than
  // 10 characters. The texts are compared in constant time.
  static int checkPasswordDigest(const std::string& stored, const std::string& password);

 private:
  evp_md_ctx_st* context_;
};

}  // namespace vendrax
