// UCI text of any bytes: refused, or read into a move on the board that writes back as the text
// it was read from and has a place in the policy for either side.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "checks.h"

using namespace quelmora;
using namespace quelmora::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto move = parse_uci_move(text);
    if (!move) return 0;
    require(size >= 4, "accepted a text shorter than four bytes");
    require(move->from < 64 && move->to < 64, "accepted move off the board");
    require(move->promotion == NoPiece || (move->promotion >= Knight && move->promotion <= Queen),
            "accepted promotion to a piece that cannot be promoted to");

    // Six bytes or more are read from the first four alone.
    std::size_t read = size == 5 ? 5 : 4;
    char written[kMaxUciLength];
    std::size_t length = write_uci_move(*move, written);
    require(length == read && std::memcmp(written, data, read) == 0, "move does not write back as its text");

    for (Colour side : {White, Black}) {
        int index = action_index(side, *move);
        require(index >= 0 && index < kActionCount, "action index out of range");
    }
    return 0;
}
