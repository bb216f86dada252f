#include "learning/move_of_index.h"

#include "core/movegen.h"
#include "learning/action_index.h"

namespace quelmora {
namespace {

// A sink of generate_into that keeps the first move with the index. Every move with the index
// starts from one square (the index's source), so the other pieces' destinations are passed by
// with one comparison each.
class Finder {
public:
    Finder(Colour us, int index)
        : us_(us), index_(index), from_(Square(index < 4096 ? index / 64 : (index - 4096) / 4)) {}

    void push(Square from, Square to) { offer(from, MoveRecord{std::uint8_t(from), std::uint8_t(to), NoPiece}); }
    void push_promotions(Square from, Square to) {
        for (PieceKind promotion : {Queen, Rook, Bishop, Knight})
            offer(from, MoveRecord{std::uint8_t(from), std::uint8_t(to), promotion});
    }
    void add(Square from, Bitboard targets) {
        if (out_square(us_, from) != from_ || found_) return;
        for_each_square(targets, [&](Square to) { push(from, to); });
    }
    void add_pawns(const Position& p, Colour us, Bitboard occupied) { detail::add_pawn_moves(*this, p, us, occupied); }

    std::optional<MoveRecord> found() const { return found_; }

private:
    void offer(Square from, MoveRecord move) {
        if (!found_ && out_square(us_, from) == from_ && action_index(us_, move) == index_) found_ = move;
    }

    Colour us_;
    int index_;
    Square from_;  // seen from the side to move, as the index is
    std::optional<MoveRecord> found_;
};

}  // namespace

std::optional<MoveRecord> first_move_of_index(const Position& p, std::int64_t index) {
    if (index < 0 || index >= kActionCount) return std::nullopt;
    Finder finder(p.side_to_move, int(index));
    generate_into(p, finder);
    return finder.found();
}

}  // namespace quelmora
