// Puts a piece on a square off the board. With the asserts on, the assert aborts before anything
// is written, and the program exits 0; without them it writes past the board and exits 1.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/position.h"

namespace {

// The assert has fired, as it must: the control passes.
extern "C" void on_abort(int) { std::_Exit(0); }

}  // namespace

int main(int argc, char**) {
    std::signal(SIGABRT, on_abort);
    quelmora::Position p = quelmora::empty_position();
    // Off the board by a number the compiler cannot see, so that it cannot fold the check away.
    quelmora::put_piece(p, 63 + argc, quelmora::Queen, quelmora::White);
    std::fputs("quelmora_assert_control: a piece was put on square 64: the asserts are off\n", stderr);
    return 1;
}
