#include "learning/move_of_index.h"

#include "core/movegen.h"
#include "learning/action_index.h"

namespace quelmora {
namespace {

// A sink that keeps the first move with the index.
class Finder : public detail::EachMove<Finder> {
public:
    Finder(Colour us, int index) : us_(us), index_(index) {}

    void keep(MoveRecord move) {
        if (!found_ && action_index(us_, move) == index_) found_ = move;
    }
    // A piece's moves other than a pawn's: only one of them can have the index, and its
    // destination is known without looking at the others.
    void add(Square from, Bitboard targets) {
        if (index_ >= 4096) return;  // a promotion, which only a pawn makes
        const Square to = out_square(us_, action_target(index_));
        if (contains(targets, to)) keep(MoveRecord{std::uint8_t(from), std::uint8_t(to), NoPiece});
    }
    std::optional<MoveRecord> found() const { return found_; }

private:
    Colour us_;
    int index_;
    std::optional<MoveRecord> found_;
};

}  // namespace

std::optional<MoveRecord> first_move_of_index(const Position& p, std::int64_t index) {
    if (index < 0 || index >= kActionCount) return std::nullopt;
    Finder finder(p.side_to_move, int(index));
    generate_from(p, out_square(p.side_to_move, action_source(int(index))), finder);
    return finder.found();
}

}  // namespace quelmora
