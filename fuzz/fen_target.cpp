// FEN text of any bytes: refused, or read into a sane position from which every listed move
// plays to a consistent game.
#include <cstdint>
#include <string_view>

#include "checks.h"
#include "core/attacks.h"
#include "core/fen.h"
#include "game/game.h"

using namespace quelmora;
using namespace quelmora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto position = parse_fen({reinterpret_cast<const char*>(data), size});
    if (!position) return 0;
    const Position& p = *position;
    check_position(p);
    Bitboard white_king = pieces_of(p, King, White), black_king = pieces_of(p, King, Black);
    require(count(white_king) == 1 && count(black_king) == 1, "accepted FEN without one king per side");
    require(!(king_attacks(lowest(white_king)) & black_king), "accepted FEN with adjacent kings");

    const SelfPlayGame game = new_game(p);
    check_game(game);
    for (MoveRecord move : legal_actions_internal(p)) {
        SelfPlayGame next = game;
        require(apply(next, move) != ApplyResult::EmptySource, "a listed move was refused");
        check_game(next);
    }
    return 0;
}
