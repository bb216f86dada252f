// Invariants that every fuzz target checks after every step. A broken one prints what broke and
// aborts, so that libFuzzer records the input as a crash.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/move_choice.h"
#include "core/movegen.h"
#include "core/position.h"
#include "core/uci.h"
#include "game/record.h"
#include "learning/action_index.h"
#include "learning/observation.h"
#include "perception/visibility.h"

namespace quelmora::fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

inline void check_position(const Position& p) { require(is_consistent(p), "position is inconsistent"); }

// A believed piece has a colour and a kind; a believed empty square says none; ages are whole,
// finite and at least 0.
inline void check_beliefs(const SelfPlayGame& game) {
    for (BeliefCell cell : game.mental_boards) {
        require(cell.colour <= NoColour, "belief colour out of range");
        require(cell.colour == NoColour ? cell.kind == NoPiece : cell.kind <= King, "belief kind out of range");
    }
    for (float age : game.mental_age)
        require(std::isfinite(age) && age >= 0.0f && age == std::floor(age), "belief age is not a whole number");
    require(game.captured_king <= NoColour, "captured king out of range");
}

inline void check_observation(const SelfPlayGame& game, bool oracle) {
    for (float value : encode_flat_with_oracle(game, oracle))
        require(std::isfinite(value), "observation value is not finite");
}

// Every listed move names its own piece, reads back from its text, and has a place in the policy.
inline void check_moves(const Position& p, const MoveList& moves) {
    for (MoveRecord move : moves) {
        require(move.from < 64 && move.to < 64, "listed move off the board");
        require(contains(p.colours[p.side_to_move], move.from), "listed move does not start on an own piece");
        char text[kMaxUciLength];
        auto back = parse_uci_move({text, write_uci_move(move, text)});
        require(back && *back == move, "listed move does not read back from its text");
        int index = action_index(p.side_to_move, move);
        require(index >= 0 && index < kActionCount, "action index out of range");
    }
}

// A random playout's choice of the k-th move, made without the list, is the list's k-th move.
inline void check_move_choice(const Position& p, const MoveList& moves) {
    MoveChoice choice;
    generate_into(p, choice);
    require(choice.size() == moves.size, "the move choice counts another number of moves");
    for (std::size_t k = 0; k < moves.size; ++k)
        require(choice.at(k) == moves.moves[k], "the move choice picks another move than the list");
}

// Right after a refresh the side to move believes exactly what it sees.
inline void check_fresh_beliefs(const SelfPlayGame& game) {
    const Position& p = game.position;
    const Colour us = p.side_to_move;
    for_each_square(compute_visibility_bb(p, us), [&](Square s) {
        BeliefCell cell = game.mental_boards[us * 64 + s];
        require(cell.colour == colour_at(p, s) && cell.kind == kind_at(p, s), "a visible square is believed wrongly");
        require(game.mental_age[us * 64 + s] == 0.0f, "a visible square has an age");
    });
}

// Everything a caller can see of a game, checked at once.
inline void check_game(const SelfPlayGame& game) {
    check_position(game.position);
    check_beliefs(game);
    check_observation(game, false);
    check_observation(game, true);
    const MoveList moves = legal_actions_internal(game.position);
    check_moves(game.position, moves);
    check_move_choice(game.position, moves);
}

}  // namespace quelmora::fuzz
