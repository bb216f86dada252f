#include "batch/serialize.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "perception/visibility.h"

namespace quelmora::batch {
namespace {

// Where each field of a game's record starts.
constexpr std::size_t kAges = 0;        // 128 float32: colour * 64 + square
constexpr std::size_t kBeliefs = 512;   // 128 cells of (colour, kind): colour * 64 + square
constexpr std::size_t kBoard = 768;     // 64 cells of (colour, kind), by square
constexpr std::size_t kCastling = 896;  // White's rights, then Black's
constexpr std::size_t kEnPassant = 898;
constexpr std::size_t kSideToMove = 899;
constexpr std::size_t kCapturedKing = 900;
constexpr std::size_t kReserved = 901;  // three bytes, always 0
static_assert(kReserved + 3 == kGameBytes);

constexpr std::uint8_t kNoEnPassant = 255;
// Refreshes add 1.0 to an age that starts at 100.0; a float32 stops growing at 2^24.
constexpr float kMaxAge = 16777216.0f;

void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(value >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t(in[i]) << (8 * i);
    return value;
}

void encode_game(const SelfPlayGame& game, std::uint8_t* out) {
    const Position& p = game.position;
    for (int i = 0; i < 128; ++i) put_u32(out + kAges + 4 * i, std::bit_cast<std::uint32_t>(game.mental_age[i]));
    for (int i = 0; i < 128; ++i) {
        out[kBeliefs + 2 * i] = game.mental_boards[i].colour;
        out[kBeliefs + 2 * i + 1] = game.mental_boards[i].kind;
    }
    for (int s = 0; s < 64; ++s) {
        out[kBoard + 2 * s] = colour_at(p, s);
        out[kBoard + 2 * s + 1] = kind_at(p, s);
    }
    out[kCastling] = p.castling[White];
    out[kCastling + 1] = p.castling[Black];
    out[kEnPassant] = p.has_en_passant ? p.en_passant : kNoEnPassant;
    out[kSideToMove] = p.side_to_move;
    out[kCapturedKing] = game.captured_king;
    std::memset(out + kReserved, 0, 3);
}

// printf into a std::string.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

std::string square_name(int s) { return {char('a' + file_of(s)), char('1' + rank_of(s))}; }

const char* colour_name(int c) { return c == White ? "White" : "Black"; }

// A cell (of the board or of a belief board) as the game keeps it: a piece of a colour and a
// kind, or empty, written colour 2 and kind 6.
bool is_cell(BeliefCell cell) {
    return cell.colour == NoColour ? cell.kind == NoPiece : cell.colour < NoColour && cell.kind <= King;
}

// What is wrong with a cell that is_cell refuses; `what` names the cell.
std::string cell_fault(BeliefCell cell, const std::string& what) {
    if (cell.colour > NoColour)
        return format("%s has colour %d (0 White, 1 Black, 2 empty)", what.c_str(), cell.colour);
    if (cell.colour == NoColour && cell.kind != NoPiece)
        return format("%s is empty (colour 2) but has kind %d, not 6", what.c_str(), cell.kind);
    return format("%s has kind %d (0 pawn to 5 king)", what.c_str(), cell.kind);
}

// The en-passant square is that of the pawn that has just moved two ranks: on the 4th or 5th
// rank, a pawn of the side not to move, with a pawn of the side to move beside it.
std::string check_en_passant(const Position& p, std::uint8_t square) {
    if (square == kNoEnPassant) return {};
    if (square > 63) return format("en passant square is %d (a square 0 to 63, or 255 for none)", square);
    const std::string name = square_name(square);
    if (rank_of(square) != 3 && rank_of(square) != 4)
        return format("en passant square %s is not on the 4th or 5th rank", name.c_str());
    const Colour us = p.side_to_move, them = opponent(us);
    if (!contains(pieces_of(p, Pawn, them), square))
        return format("en passant square %s holds no %s pawn", name.c_str(), colour_name(them));
    Bitboard beside = 0;
    if (file_of(square) > 0) beside |= square_bb(square - 1);
    if (file_of(square) < 7) beside |= square_bb(square + 1);
    if (!(beside & pieces_of(p, Pawn, us)))
        return format("en passant square %s has no %s pawn beside it", name.c_str(), colour_name(us));
    return {};
}

std::string decode_position(const std::uint8_t* in, Position& p) {
    p = empty_position();
    for (int s = 0; s < 64; ++s) {
        const BeliefCell cell{in[kBoard + 2 * s], in[kBoard + 2 * s + 1]};
        if (!is_cell(cell)) return cell_fault(cell, "square " + square_name(s));
        if (cell.colour != NoColour) put_piece(p, s, PieceKind(cell.kind), Colour(cell.colour));
    }
    for (int c : {White, Black}) {
        if (in[kCastling + c] > (kKingside | kQueenside))
            return format("%s's castling rights are %d (bit 0 kingside, bit 1 queenside)", colour_name(c),
                          in[kCastling + c]);
        p.castling[c] = in[kCastling + c];
    }
    if (in[kSideToMove] > Black) return format("side to move is %d (0 White, 1 Black)", in[kSideToMove]);
    p.side_to_move = Colour(in[kSideToMove]);
    if (auto error = check_en_passant(p, in[kEnPassant]); !error.empty()) return error;
    if (in[kEnPassant] != kNoEnPassant) {
        p.has_en_passant = 1;
        p.en_passant = in[kEnPassant];
    }
    // Built square by square, so this holds; checked all the same, as every reader relies on it.
    return is_consistent(p) ? std::string() : "position is inconsistent";
}

bool is_age(float age) { return age >= 0.0f && age <= kMaxAge && std::floor(age) == age && !std::signbit(age); }

// Right after its last refresh the side to move believes exactly what it sees, at age 0, and
// every square it does not see has aged.
std::string check_fresh_beliefs(const SelfPlayGame& game) {
    const Position& p = game.position;
    const Colour us = p.side_to_move;
    const Bitboard seen = compute_visibility_bb(p, us);
    for (int s = 0; s < 64; ++s) {
        const float age = game.mental_age[us * 64 + s];
        // Names are made only for the message: this runs for every square of every game read.
        auto who = [us] { return colour_name(us); };
        auto name = [s] { return square_name(s); };
        if (!contains(seen, s)) {
            if (age == 0.0f)
                return format("%s's staleness of %s, a square it does not see, is 0", who(), name().c_str());
            continue;
        }
        if (game.mental_boards[us * 64 + s] != occupant_at(p, s))
            return format("%s's belief about %s, a square it sees, differs from the board", who(), name().c_str());
        if (age != 0.0f)
            return format("%s's staleness of %s, a square it sees, is %g, not 0", who(), name().c_str(), double(age));
    }
    return {};
}

std::string decode_beliefs(const std::uint8_t* in, SelfPlayGame& game) {
    for (int i = 0; i < 128; ++i) {
        const BeliefCell cell{in[kBeliefs + 2 * i], in[kBeliefs + 2 * i + 1]};
        if (!is_cell(cell))
            return cell_fault(cell, std::string(colour_name(i / 64)) + "'s belief about " + square_name(i % 64));
        game.mental_boards[i] = cell;
        const float age = std::bit_cast<float>(get_u32(in + kAges + 4 * i));
        if (!is_age(age))
            return format("%s's staleness of %s is %g, not a whole number from 0 to 16777216", colour_name(i / 64),
                          square_name(i % 64).c_str(), double(age));
        game.mental_age[i] = age;
    }
    return check_fresh_beliefs(game);
}

std::string decode_game(const std::uint8_t* in, SelfPlayGame& game) {
    if (auto error = decode_position(in, game.position); !error.empty()) return error;
    if (in[kCapturedKing] > NoColour)
        return format("captured king is %d (0 White, 1 Black, 2 none)", in[kCapturedKing]);
    game.captured_king = in[kCapturedKing];
    // A game whose position lacks a king has ended (game/game.cpp): no game keeps playing without one.
    const Position& p = game.position;
    if (game.captured_king == NoColour && (!pieces_of(p, King, White) || !pieces_of(p, King, Black)))
        return "the position lacks a king but the game has not ended (captured king is 2)";
    for (std::size_t i = kReserved; i < kGameBytes; ++i)
        if (in[i] != 0) return format("reserved byte %zu of the record is %d, not 0", i, in[i]);
    return decode_beliefs(in, game);
}

std::string check_header(const std::uint8_t* data, std::size_t size, std::size_t max_games) {
    if (size < kHeaderBytes) return format("%zu bytes are fewer than the %zu of the header", size, kHeaderBytes);
    if (std::memcmp(data, kFormatMagic, sizeof kFormatMagic) != 0)
        return "the data does not start with the magic bytes QLMRGAME";
    if (const std::uint32_t version = get_u32(data + 8); version != kFormatVersion)
        return format("format version %u is not supported (this build reads version %u)", version, kFormatVersion);
    const std::size_t count = get_u32(data + 12);
    if (count < 1 || count > max_games)
        return format("the header counts %zu games; a batch holds from 1 to %zu", count, max_games);
    if (size != encoded_size(count))
        return format("%zu bytes, but a header counting %zu games needs exactly %zu", size, count, encoded_size(count));
    return {};
}

}  // namespace

void encode_header(std::size_t count, std::uint8_t* out) {
    std::memcpy(out, kFormatMagic, sizeof kFormatMagic);
    put_u32(out + 8, kFormatVersion);
    put_u32(out + 12, std::uint32_t(count));
}

void encode_records(const SelfPlayGame* games, std::size_t begin, std::size_t end, std::uint8_t* out) {
    for (std::size_t i = begin; i < end; ++i) encode_game(games[i], out + kHeaderBytes + i * kGameBytes);
}

void encode_games(const SelfPlayGame* games, std::size_t count, std::uint8_t* out) {
    encode_header(count, out);
    encode_records(games, 0, count, out);
}

// Each part of the data is copied before it is checked and read from the copy alone: memory that
// another thread may write meanwhile (a bytearray) can then only give data that is refused or a
// consistent game, never one byte checked and another value used.
std::variant<std::size_t, std::string> decode_header(const std::uint8_t* data, std::size_t size,
                                                     std::size_t max_games) {
    std::array<std::uint8_t, kHeaderBytes> header{};
    if (size >= kHeaderBytes) std::memcpy(header.data(), data, kHeaderBytes);
    if (auto error = check_header(header.data(), size, max_games); !error.empty()) return error;
    return std::size_t(get_u32(header.data() + 12));
}

std::string decode_records(const std::uint8_t* data, std::size_t begin, std::size_t end, SelfPlayGame* games) {
    std::array<std::uint8_t, kGameBytes> record;
    for (std::size_t i = begin; i < end; ++i) {
        std::memcpy(record.data(), data + kHeaderBytes + i * kGameBytes, kGameBytes);
        if (auto error = decode_game(record.data(), games[i]); !error.empty()) return format("game %zu: ", i) + error;
    }
    return {};
}

std::variant<std::vector<SelfPlayGame>, std::string> decode_games(const std::uint8_t* data, std::size_t size,
                                                                  std::size_t max_games) {
    auto count = decode_header(data, size, max_games);
    if (auto* error = std::get_if<std::string>(&count)) return *error;
    std::vector<SelfPlayGame> games(std::get<std::size_t>(count));
    if (auto error = decode_records(data, 0, games.size(), games.data()); !error.empty()) return error;
    return games;
}

}  // namespace quelmora::batch
