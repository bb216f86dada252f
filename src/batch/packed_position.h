// A position in 32 bytes, for sets of a million positions that one side considers possible.
//
// Each square is a nibble: 0 empty, 1-6 a White pawn..king, 7-12 a Black pawn..king, and three
// codes that carry the rest of the position on a square of their own: 13 and 14 a White or Black
// rook that may still castle (it stands in its corner, its king on its home square), 15 a pawn
// that may be taken en passant (a White one on the 4th rank, a Black one on the 5th). The side to
// move is not kept: every position of a set has the same one.
#pragma once

#include <array>
#include <cstdint>

#include "core/position.h"

namespace quelmora::batch {

struct PackedPosition {
    std::array<std::uint64_t, 4> words;  // square s in nibble s % 16 of word s / 16

    // Word by word, in registers: the comparisons of std::array call memcmp.
    friend constexpr bool operator==(const PackedPosition& a, const PackedPosition& b) {
        return ((a.words[0] ^ b.words[0]) | (a.words[1] ^ b.words[1]) | (a.words[2] ^ b.words[2]) |
                (a.words[3] ^ b.words[3])) == 0;
    }
    friend constexpr bool operator<(const PackedPosition& a, const PackedPosition& b) {
        for (int i = 0; i < 3; ++i)
            if (a.words[i] != b.words[i]) return a.words[i] < b.words[i];
        return a.words[3] < b.words[3];
    }

    constexpr unsigned at(Square s) const { return unsigned(words[s >> 4] >> (4 * (s & 15))) & 15; }
};

namespace packing {

inline constexpr unsigned kEmpty = 0, kCastlingRook = 13, kEnPassantPawn = 15;

// The nibble of a square's byte (Position::board): 0 for an empty square.
constexpr std::array<std::uint8_t, 256> nibbles() {
    std::array<std::uint8_t, 256> codes{};
    for (int colour = 0; colour < 2; ++colour)
        for (int kind = Pawn; kind <= King; ++kind)
            codes[square_code(Occupant{std::uint8_t(colour), std::uint8_t(kind)})] =
                std::uint8_t(1 + kind + 6 * colour);
    return codes;
}
inline constexpr auto kNibbleOf = nibbles();

constexpr void put(PackedPosition& packed, Square s, unsigned code) {
    std::uint64_t& word = packed.words[s >> 4];
    word = (word & ~(std::uint64_t{15} << (4 * (s & 15)))) | std::uint64_t(code) << (4 * (s & 15));
}

}  // namespace packing

// Sets keep their positions in buckets chosen by a hash of the bytes, 256 of them, each sorted:
// duplicates among millions of successors are found bucket by bucket, on many threads at once.
// The order depends on the positions alone, never on how the work was shared out.
inline constexpr unsigned kBuckets = 256;

// A hash of the bytes: its top 8 bits choose the bucket, its low bits a slot of a hash table.
constexpr std::uint64_t hash_of(const PackedPosition& p) {
    std::uint64_t h = 0;
    for (std::uint64_t word : p.words) {
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h * 0xBF58476D1CE4E5B9ull;
}

constexpr unsigned bucket_of_hash(std::uint64_t hash) { return unsigned(hash >> 56); }
constexpr unsigned bucket_of(const PackedPosition& p) { return bucket_of_hash(hash_of(p)); }

// The order of a set: by bucket, then by bytes.
struct SetOrder {
    constexpr bool operator()(const PackedPosition& a, const PackedPosition& b) const {
        const unsigned x = bucket_of(a), y = bucket_of(b);
        return x != y ? x < y : a < b;
    }
};

constexpr PackedPosition pack(const Position& p) {
    using namespace packing;
    PackedPosition packed{};
    for (int w = 0; w < 4; ++w) {
        std::uint64_t word = 0;
        for (int k = 0; k < 16; ++k) word |= std::uint64_t(kNibbleOf[p.board[w * 16 + k]]) << (4 * k);
        packed.words[w] = word;
    }
    for (Colour c : {White, Black}) {
        const Square home = c == White ? 0 : 56;
        // A right implies its rook in the corner (parse_fen refuses others; a move that leaves or
        // takes the corner ends the right).
        if (p.castling[c] & kKingside) {
            QUELMORA_ASSERT(contains(pieces_of(p, Rook, c), home + 7));
            put(packed, home + 7, kCastlingRook + c);
        }
        if (p.castling[c] & kQueenside) {
            QUELMORA_ASSERT(contains(pieces_of(p, Rook, c), home));
            put(packed, home, kCastlingRook + c);
        }
    }
    if (p.has_en_passant) put(packed, p.en_passant, kEnPassantPawn);
    return packed;
}

constexpr Position unpack(const PackedPosition& packed, Colour side_to_move) {
    using namespace packing;
    Position p = empty_position();
    p.side_to_move = side_to_move;
    for (Square s = 0; s < 64; ++s) {
        unsigned code = packed.at(s);
        if (code == kEmpty) continue;
        if (code == kEnPassantPawn) {
            p.has_en_passant = 1;
            p.en_passant = std::uint8_t(s);
            code = rank_of(s) == 3 ? 1 + Pawn : 7 + Pawn;
        } else if (code >= kCastlingRook) {
            const Colour c = Colour(code - kCastlingRook);
            p.castling[c] |= file_of(s) == 7 ? kKingside : kQueenside;
            code = 1 + Rook + 6 * c;
        }
        // On an empty square: no clear_square needed.
        const PieceKind kind = PieceKind((code - 1) % 6);
        const Colour colour = Colour((code - 1) / 6);
        p.pieces[kind] |= square_bb(s);
        p.colours[colour] |= square_bb(s);
        p.board[s] = square_code(Occupant{colour, kind});
    }
    p.occupied = p.colours[White] | p.colours[Black];
    return p;
}

}  // namespace quelmora::batch
