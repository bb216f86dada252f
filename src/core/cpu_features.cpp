#include "core/cpu_features.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quelmora {
namespace {

bool asked_for_portable_code() {
    const char* portable = std::getenv("QUELMORA_PORTABLE");
    return portable && *portable && std::strcmp(portable, "0") != 0;
}

struct Features {
    bool avx2, f16c, popcnt;
};

#if defined(__x86_64__)
// F16C is read from CPUID (not every compiler's __builtin_cpu_supports knows it); AVX from the
// builtin, which also checks that the system saves the AVX registers.
bool f16c_in_cpuid() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
}
#endif

Features read_features() {
#if defined(__x86_64__)
    if (!asked_for_portable_code()) {
        __builtin_cpu_init();  // this may run before the compiler's own start-up code has
        return {__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx") && f16c_in_cpuid(),
                __builtin_cpu_supports("popcnt") != 0};
    }
#endif
    return {false, false, false};
}

// Found as the library loads, before any thread of it starts: a value first computed on a call
// would sit behind a lock that a fork() on another thread could leave taken in the child.
const bool kPortableAsked = asked_for_portable_code();
const Features kFeatures = read_features();

}  // namespace

bool portable_code_asked() { return kPortableAsked; }
bool wide_vectors() { return kFeatures.avx2; }
bool has_f16c() { return kFeatures.f16c; }
bool has_popcnt() { return kFeatures.popcnt; }

}  // namespace quelmora
