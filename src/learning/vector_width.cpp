#include "learning/vector_width.h"

#include <cstdlib>
#include <cstring>

namespace quelmora {

bool portable_code_asked() {
    static const bool asked = [] {
        const char* portable = std::getenv("QUELMORA_PORTABLE");
        return portable && *portable && std::strcmp(portable, "0") != 0;
    }();
    return asked;
}

bool wide_vectors() {
#if defined(__x86_64__)
    static const bool wide = !portable_code_asked() && __builtin_cpu_supports("avx2");
    return wide;
#else
    return false;
#endif
}

}  // namespace quelmora
