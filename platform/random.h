// Random bytes from the kernel's cryptographic random source.
//
// Guarantees every caller relies on:
// - The bytes come from getrandom(2) without flags: the kernel's
//   cryptographically secure generator, fit for secrets (session ids, salts).
//   Before the kernel's pool is first initialised the call waits for it, it
//   never hands out weak bytes.
// - Short reads and interruptions by signals are repeated until every byte is
//   filled; the call is safe from any thread.
// - On failure (no getrandom on this kernel) false is returned with errno set,
//   and the buffer must not be used. There is no weaker fallback.
#pragma once

#include <cstddef>

namespace platform {

bool random_bytes(void* buffer, std::size_t length);

}  // namespace platform
