// Long calls let the signal handlers run now and then, so that a Ctrl-C stops a call on millions
// of games within milliseconds, with KeyboardInterrupt, instead of after it.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>

#include "binding/allow_threads.h"

namespace quelmora::binding {

// For a loop run with the interpreter lock held: at every 4096th item i the handlers get their
// turn. True, with the exception set, when one raised.
inline bool interrupted_at(Py_ssize_t i) { return (i & 4095) == 4095 && PyErr_CheckSignals() < 0; }

// Runs piece(begin, end) over [0, n) without the interpreter lock, 4096 items at a time (a few
// milliseconds of work), and lets the handlers run between two pieces. False, with the exception
// set, when one raised. A piece that throws ends the loop, with the lock taken back.
template <typename Piece>
bool in_pieces(std::size_t n, Piece piece) {
    constexpr std::size_t kPiece = 4096;
    for (std::size_t begin = 0; begin < n; begin += kPiece) {
        const std::size_t end = std::min(n, begin + kPiece);
        without_interpreter([&] { piece(begin, end); });
        if (end < n && PyErr_CheckSignals() < 0) return false;
    }
    return true;
}

}  // namespace quelmora::binding
