// Checks of preconditions and invariants in the checking builds.
//
// QUELMORA_ASSERT(condition) aborts, naming the condition and its place, when the condition is
// false in a build that defines QUELMORA_CHECKS (CMake's QUELMORA_ASSERTS, on in the fuzz and
// sanitizer builds), so that a fuzzer records the input and a test run stops where the fault is
// rather than where it shows. Elsewhere the condition is never evaluated and costs nothing; it
// is still compiled, so that it cannot rot.
#pragma once

#ifdef QUELMORA_CHECKS

#include <cstdio>
#include <cstdlib>

namespace quelmora::detail {

[[noreturn]] inline void assertion_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace quelmora::detail

#define QUELMORA_ASSERT(condition) \
    ((condition) ? void(0) : ::quelmora::detail::assertion_failed(#condition, __FILE__, __LINE__))

#else

#define QUELMORA_ASSERT(condition) void(sizeof(condition))

#endif
