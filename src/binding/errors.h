// How failures reach Python.
#pragma once

#include <Python.h>

#include <exception>

#include "binding/ref.h"

namespace quelmora::binding {

// The module's own checks raise ValueError with one of these texts and nothing attached.
inline constexpr const char* kBadBoard = "board must be a python-chess Board or FEN string";
inline constexpr const char* kInvalidFen = "Invalid FEN string";
inline constexpr const char* kBadAction = "action must be a python-chess Move or UCI string";
inline constexpr const char* kInvalidUci = "Invalid UCI move";
inline constexpr const char* kNeedChess = "python-chess is required for legal_actions()";
inline constexpr const char* kNeedTorch = "torch is required for encode()";

// True when the pending exception is an ordinary one that the module may replace by its own: an
// Exception other than MemoryError. KeyboardInterrupt, SystemExit and MemoryError are never
// replaced or dropped, so that a Ctrl-C or an exhausted heap is not reported as something else.
bool pending_error_is_ordinary();

// Raises ValueError(message), in place of a pending ordinary exception (a failed look-up or
// import); any other pending exception stays as it is. Returns null so that callers can
// `return raise_value_error(...)`.
std::nullptr_t raise_value_error(const char* message);

// Replaces a pending TypeError by one whose message is prefixed "argument '<name>': ". Other
// exceptions stay as they are.
void prefix_argument_error(const char* name);

// Takes the pending exception out of the interpreter's hands (null when none is pending).
Ref take_exception();

// Raises the Python exception for the C++ exception being handled: MemoryError for
// std::bad_alloc, RuntimeError "cannot start threads: ..." for std::system_error, RuntimeError
// with its message for any other std::exception. Only from inside a catch block.
void raise_current_failure();

// Runs f, turning the failures of the C++ side (memory, threads) into Python exceptions: true
// when f returned, false with the exception set when it threw.
template <typename F>
bool translate_failures(F f) {
    try {
        f();
        return true;
    } catch (const std::exception&) {
        raise_current_failure();
        return false;
    }
}

}  // namespace quelmora::binding
