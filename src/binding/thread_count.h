// The number of threads that a call on a batch or an information set may share its work among:
// the `threads` argument of their constructors and the `threads` property of both.
#pragma once

#include <Python.h>

#include <optional>

namespace quelmora::binding {

// The most threads a call may use.
inline constexpr int kMaxThreads = 256;

// Whether `threads` is from 1 to kMaxThreads; if not, raises ValueError.
bool check_threads(long threads);

// The value given to a setter of `threads`: an int from 1 to kMaxThreads, or nothing with an
// exception set (a deletion, another type, a number out of range).
std::optional<int> threads_value(PyObject* value);

}  // namespace quelmora::binding
