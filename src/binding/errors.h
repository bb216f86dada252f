// How failures reach Python.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// The module's own checks raise ValueError with one of these texts and nothing attached.
inline constexpr const char* kBadBoard = "board must be a python-chess Board or FEN string";
inline constexpr const char* kInvalidFen = "Invalid FEN string";
inline constexpr const char* kBadAction = "action must be a python-chess Move or UCI string";
inline constexpr const char* kInvalidUci = "Invalid UCI move";
inline constexpr const char* kNeedChess = "python-chess is required for legal_actions()";
inline constexpr const char* kNeedTorch = "torch is required for encode()";

// Drops whatever exception is pending and raises ValueError(message) in its place. Returns null
// so that callers can `return raise_value_error(...)`.
std::nullptr_t raise_value_error(const char* message);

// Replaces a pending TypeError by one whose message is prefixed "argument '<name>': ". Other
// exceptions stay as they are.
void prefix_argument_error(const char* name);

}  // namespace quelmora::binding
