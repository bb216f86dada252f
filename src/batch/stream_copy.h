// Copies an output row with stores that bypass the cache: the caller reads the rows later, after
// thousands of others, so keeping them in the cache would only evict the games being stepped,
// and a plain store out of the cache reads the line it writes first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
// The same with 32-byte stores where the destination allows, for callers that have checked for
// AVX2 (learning/vector_width.h): half as many stores wait in the store queue for the memory.
[[gnu::target("avx2")]] inline void stream_copy_wide(void* to, const void* from, std::size_t bytes) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    std::size_t k = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16);
    std::memcpy(out, in, k);
    if (k + 16 <= bytes && reinterpret_cast<std::uintptr_t>(out + k) % 32) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
        k += 16;
    }
    for (; k + 32 <= bytes; k += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k)));
    if (k + 16 <= bytes) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
        k += 16;
    }
    std::memcpy(out + k, in + k, bytes - k);
}
#else
inline void stream_copy_wide(void* to, const void* from, std::size_t bytes) { stream_copy(to, from, bytes); }
#endif

// Makes the streamed stores visible to other threads before the step is reported done.
inline void stream_fence() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

}  // namespace quelmora::batch
