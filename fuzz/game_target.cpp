// A position from fuzzed FEN text, then a sequence of moves of every shape: moves from the list,
// arbitrary square pairs (including moves that are not well-formed) and raw move text. After
// every step the game must be consistent, and a refused move must leave it exactly as it was.
//
// Input: FEN text, a newline, then steps. Each step starts with a byte b:
//   b < 0x80:          the listed move number (b % list size)
//   0x80 <= b < 0xC0:  the move from the next two bytes: source, destination (low six bits
//                      each) and promotion (the destination byte's top two bits: none, n, b, q;
//                      the low bit of b turns "none" into r)
//   b >= 0xC0:         the next (b & 7) bytes as move text
#include <cstdint>
#include <cstring>
#include <string_view>

#include "checks.h"
#include "core/fen.h"
#include "game/game.h"
#include "input.h"

using namespace quelmora;
using namespace quelmora::fuzz;

namespace {

std::optional<MoveRecord> next_move(Input& in, const Position& p) {
    std::uint8_t b = in.take();
    if (b < 0x80) {
        MoveList moves = legal_actions_internal(p);
        if (moves.size == 0) return std::nullopt;
        return moves.moves[b % moves.size];
    }
    if (b < 0xC0) {
        if (in.size < 2) return std::nullopt;
        std::uint8_t from = in.take(), to = in.take();
        constexpr PieceKind kPromotions[] = {NoPiece, Knight, Bishop, Queen};
        PieceKind promotion = kPromotions[to >> 6];
        if (promotion == NoPiece && (b & 1)) promotion = Rook;
        MoveRecord move{std::uint8_t(from & 63), std::uint8_t(to & 63), promotion};
        // Through its text, as every move from Python arrives.
        char text[kMaxUciLength];
        auto read = parse_uci_move({text, write_uci_move(move, text)});
        require(read && *read == move, "a move does not read back from its text");
        return read;
    }
    return parse_uci_move(in.take_text(b & 7));
}

bool same_position(const Position& p, const Position& q) {
    return p.pieces == q.pieces && p.colours == q.colours && p.occupied == q.occupied && p.board == q.board &&
           p.castling == q.castling && p.has_en_passant == q.has_en_passant &&
           (!p.has_en_passant || p.en_passant == q.en_passant) && p.side_to_move == q.side_to_move;
}

bool same_game(const SelfPlayGame& a, const SelfPlayGame& b) {
    return same_position(a.position, b.position) && a.mental_age == b.mental_age &&
           std::memcmp(a.mental_boards.data(), b.mental_boards.data(), sizeof a.mental_boards) == 0 &&
           a.captured_king == b.captured_king;
}

void check_outcome(const SelfPlayGame& game) {
    float white = terminal_value(game, true), black = terminal_value(game, false);
    require(white == -black && (white == 0.0f || white == 1.0f || white == -1.0f), "terminal values disagree");
    require(is_terminal(game) == (white != 0.0f), "terminal value and end of game disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* newline = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
    if (!newline) return 0;
    auto position = parse_fen({reinterpret_cast<const char*>(data), std::size_t(newline - data)});
    if (!position) return 0;
    Input in{newline + 1, size - std::size_t(newline + 1 - data)};

    SelfPlayGame game = new_game(*position);
    check_game(game);
    while (!in.empty()) {
        auto move = next_move(in, game.position);
        if (!move) continue;
        const SelfPlayGame before = game;
        const bool king_on_destination = contains(before.position.pieces[King], move->to);
        const ApplyResult result = apply(game, *move);
        if (result == ApplyResult::EmptySource) {
            require(!king_on_destination && kind_at(before.position, move->from) == NoPiece,
                    "a move was refused though its source holds a piece");
            require(same_game(game, before), "a refused move changed the game");
            continue;
        }
        require((result == ApplyResult::KingCaptured) == king_on_destination, "king capture misjudged");
        if (result == ApplyResult::KingCaptured) {
            require(same_position(game.position, before.position), "a king capture changed the position");
            require(game.captured_king != NoColour, "a king capture was not recorded");
        }
        check_game(game);
        check_fresh_beliefs(game);
        check_outcome(game);
    }
    return 0;
}
