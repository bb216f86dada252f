// Speed of the rules core alone, without Python: a perft walk over the move tree.
//
// From the start position, every move that generate_moves lists is played with make_move on a
// copy of the position (copy-make), down to the given depth. There is no legality filter and nothing special about
// king captures: a listed move that takes a king is played like any other. Counted:
//   nodes  - positions reached, one per move generated and played, at plies 1 to depth;
//   leaves - positions reached at the last ply (the perft number of pseudo-legal moves).
// Prints one JSON object: the counts and the wall time of each round in nanoseconds.
//
// Usage: perft [depth=4] [rounds=5] [fen=the start position]

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/fen.h"
#include "core/movegen.h"
#include "core/play.h"

namespace {

struct Counts {
    std::uint64_t nodes = 0;
    std::uint64_t leaves = 0;
};

void walk(const quelmora::Position& position, int depth, Counts& counts) {
    std::array<quelmora::MoveRecord, quelmora::kMaxMoves> moves;
    const std::size_t n = quelmora::generate_moves(position, moves.data());
    for (std::size_t i = 0; i < n; ++i) {
        quelmora::Position next = position;
        if (!quelmora::make_move(next, moves[i])) {
            continue;  // a listed move always has a piece on its source square
        }
        ++counts.nodes;
        if (depth == 1) {
            ++counts.leaves;
        } else {
            walk(next, depth - 1, counts);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int depth = argc > 1 ? std::atoi(argv[1]) : 4;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const auto start = quelmora::parse_fen(argc > 3 ? argv[3] : quelmora::kStartFen);
    if (!start || depth < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: perft [depth>=1] [rounds>=1] [fen]\n");
        return 2;
    }

    Counts counts;
    std::vector<long long> round_ns;
    for (int round = 0; round < rounds; ++round) {
        counts = Counts{};
        const auto begin = std::chrono::steady_clock::now();
        walk(*start, depth, counts);
        const auto end = std::chrono::steady_clock::now();
        round_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count());
    }

    std::printf("{\"depth\": %d, \"nodes\": %llu, \"leaves\": %llu, \"round_ns\": [", depth,
                static_cast<unsigned long long>(counts.nodes), static_cast<unsigned long long>(counts.leaves));
    for (std::size_t i = 0; i < round_ns.size(); ++i) {
        std::printf("%s%lld", i ? ", " : "", round_ns[i]);
    }
    std::printf("]}\n");
    return 0;
}
