// Puts a piece on a square off the board: with the asserts on, this aborts with the broken
// condition's text before anything is written; without them it would write past the board.
#include <cstdio>

#include "core/position.h"

int main(int argc, char**) {
    quelmora::Position p = quelmora::empty_position();
    // Off the board by a number the compiler cannot see, so that it cannot fold the check away.
    quelmora::put_piece(p, 63 + argc, quelmora::Queen, quelmora::White);
    std::puts("the asserts are off: a piece was put on square 64");
    return 0;
}
