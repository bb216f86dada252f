// Whether the encoder and the row copies may use instructions that not every x86-64 processor
// has (AVX2's 32-byte registers, F16C's conversions): the build targets them all, and the wider
// code is chosen at run time.
#pragma once

namespace quelmora {

// True when the environment variable QUELMORA_PORTABLE is set to anything but "" or "0": every
// caller then takes its portable code, which gives the same bits, so that both can be compared
// on one machine. Read once, as the library loads.
bool portable_code_asked();

// True on a processor (and system) with AVX2, unless portable code is asked for.
bool wide_vectors();

}  // namespace quelmora
