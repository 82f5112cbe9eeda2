// GCC 12, optimising (-O2 and above), inlines std::string's concatenation
// (a temporary joined to a literal or another string) and insertion, and
// then reports copies inside libstdc++ that the code cannot make: past the
// end of the string's local buffer (-Warray-bounds, -Wstringop-overflow) or
// of a size beyond any object (-Wstringop-overflow, -Wstringop-overread).
// These are false positives of its object-size analysis of the inlined
// code. Silencing one of the three lets the next pass report the same
// statement, so the three are silenced together, around the one statement
// (or the one function) that GCC reports:
//
//   TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
//   std::string text = "short\n" + std::string(20, 'z') + "\nrest\n";
//   TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
//
// Everywhere else the warnings stay errors.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN                    \
  _Pragma("GCC diagnostic push")                                   \
  _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")              \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")         \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")
#define TOLVEX_GCC12_STRING_FALSE_POSITIVE_END _Pragma("GCC diagnostic pop")
#else
#define TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
#define TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
#endif
