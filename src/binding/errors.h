// How failures reach Python.
#pragma once

#include <Python.h>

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

}  // namespace quelmora::binding
