// float32 to IEEE half precision (float16), rounded to nearest with ties to even, as numpy's
// astype(np.float16) rounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quelmora::batch {

// out[k] = the float16 nearest to in[k], for k < n.
void to_half(const float* in, std::uint16_t* out, std::size_t n);

}  // namespace quelmora::batch
