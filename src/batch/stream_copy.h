// Copies an output row with stores that bypass the cache: the caller reads the rows later, after
// thousands of others, so keeping them in the cache would only evict the games being stepped,
// and a plain store out of the cache reads the line it writes first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace quelmora::batch {

[[gnu::always_inline]] inline void stream_copy(void* to, const void* from, std::size_t bytes) {
#if defined(__x86_64__)
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    // Up to the first 16-byte boundary of the destination with plain stores, then 16 bytes at a time.
    const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16);
    std::memcpy(out, in, head);
    std::size_t k = head;
    for (; k + 16 <= bytes; k += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
    std::memcpy(out + k, in + k, bytes - k);
#else
    std::memcpy(to, from, bytes);
#endif
}

// Makes the streamed stores visible to other threads before the step is reported done.
inline void stream_fence() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

}  // namespace quelmora::batch
