// Games read from fuzzed bytes in the batch format. Whatever the bytes, decoding must either
// refuse them or give games that are consistent as the move rules keep them: every check of a
// game holds, a listed move plays on, and writing the games again gives the same bytes.
//
// Input: a byte b, then the data. With b odd the data is decoded as it is; with b even a valid
// header counting the whole records that follow is put in front of it, so that the fuzzer
// reaches the checks of the records without first having to find the header.
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include "batch/serialize.h"
#include "checks.h"
#include "game/game.h"
#include "input.h"

using namespace quelmora;
using namespace quelmora::fuzz;
namespace batch = quelmora::batch;

namespace {

constexpr std::size_t kMaxGames = 64;

std::vector<std::uint8_t> with_header(const std::uint8_t* data, std::size_t size) {
    const std::size_t games = size / batch::kGameBytes;
    std::vector<std::uint8_t> bytes(batch::encoded_size(games));
    // The header of any batch of as many games, over the records of the input.
    const SelfPlayGame none{};
    batch::encode_games(&none, 0, bytes.data());
    for (int i = 0; i < 4; ++i) bytes[12 + i] = std::uint8_t(games >> (8 * i));
    std::memcpy(bytes.data() + batch::kHeaderBytes, data, games * batch::kGameBytes);
    return bytes;
}

void check_accepted(const std::vector<SelfPlayGame>& games, const std::vector<std::uint8_t>& bytes) {
    require(bytes.size() == batch::encoded_size(games.size()), "accepted data of another size than its games");
    std::vector<std::uint8_t> again(bytes.size());
    batch::encode_games(games.data(), games.size(), again.data());
    require(again == bytes, "accepted data does not write back to the same bytes");
    for (SelfPlayGame game : games) {
        check_game(game);
        check_fresh_beliefs(game);
        const MoveList moves = legal_actions_internal(game.position);
        if (moves.size == 0) continue;
        require(apply(game, moves.moves[0]) != ApplyResult::EmptySource, "a listed move was refused");
        check_game(game);
        check_fresh_beliefs(game);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const bool raw = in.take() & 1;
    const std::vector<std::uint8_t> bytes =
        raw ? std::vector<std::uint8_t>(in.data, in.data + in.size) : with_header(in.data, in.size);
    const auto decoded = batch::decode_games(bytes.data(), bytes.size(), kMaxGames);
    if (const auto* games = std::get_if<std::vector<SelfPlayGame>>(&decoded)) check_accepted(*games, bytes);
    return 0;
}
