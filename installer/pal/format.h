// printf-style formatting of UTF-16 texts without printf's dangers: the
// arguments carry their kinds, so a placeholder never reads what was not
// passed. Placeholders: %s (a string), %d and %i (signed), %u (unsigned),
// %x and %X (hexadecimal), %% (a percent sign); a '0' flag, a width and the
// length modifiers h, l and ll are accepted (h narrows to 16 bits, as printf
// does). A number given for %s is written in decimal, a string given for a
// number is written as it is, and a placeholder without an argument stays as
// it is in the text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace PAL {

class FormatArg {
 public:
  FormatArg(const char16_t* text) : text_(text ? text : u""), isText_(true) {}
  FormatArg(const std::u16string& text) : text_(text), isText_(true) {}
  FormatArg(std::u16string_view text) : text_(text), isText_(true) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  FormatArg(T value)
      : signed_(static_cast<std::int64_t>(value)),
        bits_(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value))) {}

  bool IsText() const { return isText_; }
  std::u16string_view Text() const { return text_; }
  std::int64_t Signed() const { return signed_; }
  std::uint64_t Bits() const { return bits_; }

 private:
  std::u16string_view text_;
  bool isText_ = false;
  std::int64_t signed_ = 0;
  std::uint64_t bits_ = 0;
};

std::u16string FormatList(std::u16string_view format, std::initializer_list<FormatArg> args);

template <typename... Args> std::u16string Format(std::u16string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

}  // namespace PAL
