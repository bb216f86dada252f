// The legal moves of a position as a row of action indices, written as they are generated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/movegen.h"
#include "learning/action_index.h"

namespace quelmora {

// A sink of generate_into that writes the action index of each move, in list order, to the first
// `width` entries of `row` (none past them) and counts every move.
class ActionRow : public detail::EachMove<ActionRow> {
public:
    ActionRow(Colour us, std::int32_t* row, std::size_t width) : us_(us), row_(row), width_(width) {}

    void keep(MoveRecord move) {
        if (size_ < width_) row_[size_] = action_index(us_, move);
        ++size_;
    }
    std::size_t size() const { return size_; }

private:
    Colour us_;
    std::int32_t* row_;
    std::size_t width_;
    std::size_t size_ = 0;
};

}  // namespace quelmora
