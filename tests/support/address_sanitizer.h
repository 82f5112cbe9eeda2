// TOLVEX_ADDRESS_SANITIZER is defined where AddressSanitizer instruments the
// file, whichever compiler builds it: GCC says so by __SANITIZE_ADDRESS__,
// clang by __has_feature(address_sanitizer).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TOLVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVEX_ADDRESS_SANITIZER 1
#endif
#endif
