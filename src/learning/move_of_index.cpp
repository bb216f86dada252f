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
