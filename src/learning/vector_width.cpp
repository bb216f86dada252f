#include "learning/vector_width.h"

#include <cstdlib>
#include <cstring>

namespace quelmora {
namespace {

bool asked_for_portable_code() {
    const char* portable = std::getenv("QUELMORA_PORTABLE");
    return portable && *portable && std::strcmp(portable, "0") != 0;
}

bool has_avx2() {
#if defined(__x86_64__)
    __builtin_cpu_init();  // this may run before the compiler's own start-up code has
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Found as the library loads, before any thread of it starts: a value first computed on a call
// would sit behind a lock that a fork() on another thread could leave taken in the child.
const bool kPortableAsked = asked_for_portable_code();
const bool kWide = !kPortableAsked && has_avx2();

}  // namespace

bool portable_code_asked() { return kPortableAsked; }

bool wide_vectors() { return kWide; }

}  // namespace quelmora
