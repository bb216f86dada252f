// What the processor offers beyond the x86-64 that the build targets: AVX2's 32-byte registers
// for the encoders, F16C's float16 conversions, POPCNT for the counts of random playouts. Each
// of those is compiled once more for it, and the wider code is chosen at run time.
#pragma once

#include <utility>

namespace quelmora {

// True when the environment variable QUELMORA_PORTABLE is set to anything but "" or "0": every
// caller then takes its portable code, which gives the same bits, so that both can be compared
// on one machine.
bool portable_code_asked();

// Whether the processor (and the system, for the AVX registers) has the feature; false for every
// one of them when portable code is asked for. All are read once, as the library loads.
bool wide_vectors();  // AVX2
bool has_f16c();      // AVX and F16C
bool has_popcnt();

namespace cpu_detail {

template <auto Body, typename... Args>
void portable(Args&&... args) {
    Body(std::forward<Args>(args)...);
}

#if defined(__x86_64__)
template <auto Body, typename... Args>
[[gnu::target("avx2")]] void avx2(Args&&... args) {
    Body(std::forward<Args>(args)...);
}
#endif

}  // namespace cpu_detail

// Runs Body(args...) compiled for AVX2 where wide_vectors(), else compiled for the build's
// target. Body is a function declared [[gnu::always_inline]], so that each copy compiles it in
// with its own instructions: the same operations, so the same bits, in wider registers.
template <auto Body, typename... Args>
void with_wide_vectors(Args&&... args) {
#if defined(__x86_64__)
    if (wide_vectors()) return cpu_detail::avx2<Body, Args...>(std::forward<Args>(args)...);
#endif
    cpu_detail::portable<Body, Args...>(std::forward<Args>(args)...);
}

}  // namespace quelmora
