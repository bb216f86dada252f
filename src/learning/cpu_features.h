// What the processor offers beyond the x86-64 that the build targets: AVX2's 32-byte registers
// for the encoder, F16C's float16 conversions, POPCNT for the counts of random playouts. Each
// of those is compiled once more for it, and the wider code is chosen at run time.
#pragma once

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

}  // namespace quelmora
