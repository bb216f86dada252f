#include "binding/move_texts.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "binding/publish.h"
#include "binding/ref.h"
#include "core/movegen.h"
#include "core/uci.h"

namespace quelmora::binding {
namespace {

// Every move without promotion, by source * 64 + destination, then every promotion that a pawn
// can make: from its 7th rank (White) or 2nd rank (Black), straight or to a neighbouring file,
// to one of four pieces.
constexpr int kPlainMoves = 64 * 64;
constexpr int kPromotions = 2 * 8 * 3 * 4;
// Filled once and never changed. Each slot is published atomically, so that two threads running
// the module's first execution at once (possible without the global lock) keep one str per slot.
std::array<std::atomic<PyObject*>, kPlainMoves + kPromotions> texts{};

// The table slot of a move, or -1 for a promotion that no pawn can make.
int slot_of(MoveRecord m) {
    if (m.promotion == NoPiece) return m.from * 64 + m.to;
    int side = rank_of(m.from) == 6 && rank_of(m.to) == 7 ? 0 : rank_of(m.from) == 1 && rank_of(m.to) == 0 ? 1 : -1;
    int step = file_of(m.to) - file_of(m.from);
    if (side < 0 || std::abs(step) > 1 || m.promotion < Knight || m.promotion > Queen) return -1;
    return kPlainMoves + ((side * 8 + file_of(m.from)) * 3 + step + 1) * 4 + (m.promotion - Knight);
}

PyObject* new_text(MoveRecord move) {
    char text[kMaxUciLength];
    std::size_t length = write_uci_move(move, text);
    PyObject* result = PyUnicode_New(Py_ssize_t(length), 127);
    if (result) std::memcpy(PyUnicode_1BYTE_DATA(result), text, length);
    return result;
}

// Collects the texts of the moves as generate_into hands them over: every piece's but the pawns'
// straight from the table, without a list of records to walk again; the pawns' (which may
// promote) as records, written first.
class TextSink {
public:
    TextSink() : pawns_(nullptr) { pawns_ = detail::MoveWriter(pawn_moves_.data()); }

    // generate_into's sink interface.
    void add_pawns(const Position& p, Colour us, Bitboard occupied) { pawns_.add_pawns(p, us, occupied); }
    void add(Square from, Bitboard targets) {
        const std::atomic<PyObject*>* row = &texts[std::size_t(from) * 64];
        // In a register: the pawns' writer writes bytes, which may alias the member.
        PyObject** next = next_piece_;
        for_each_square(targets, [&](Square to) { *next++ = row[to].load(std::memory_order_acquire); });
        next_piece_ = next;
    }

    // The list of every text, pawns' first, or null with an exception set.
    PyObject* list() const {
        const std::size_t pawns = std::size_t(pawns_.next() - pawn_moves_.data());
        const std::size_t pieces = std::size_t(next_piece_ - piece_texts_.data());
        Ref list(PyList_New(Py_ssize_t(pawns + pieces)));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < pawns; ++i) {
            PyObject* text = move_text(pawn_moves_[i]);
            if (!text) return nullptr;
            PyList_SET_ITEM(list.get(), Py_ssize_t(i), text);
        }
        // Every slot of a move without promotion is filled before any game exists.
        for (std::size_t i = 0; i < pieces; ++i)
            PyList_SET_ITEM(list.get(), Py_ssize_t(pawns + i), Py_NewRef(piece_texts_[i]));
        return list.release();
    }

private:
    std::array<MoveRecord, kMaxMoves> pawn_moves_;
    detail::MoveWriter pawns_;
    std::array<PyObject*, kMaxMoves> piece_texts_;
    PyObject** next_piece_ = piece_texts_.data();
};

}  // namespace

bool make_move_texts() {
    for (int from = 0; from < 64; ++from)
        for (int to = 0; to < 64; ++to)
            for (int promotion : {int(NoPiece), int(Knight), int(Bishop), int(Rook), int(Queen)}) {
                MoveRecord move{std::uint8_t(from), std::uint8_t(to), std::uint8_t(promotion)};
                int slot = slot_of(move);
                if (slot < 0 || texts[slot].load(std::memory_order_acquire)) continue;
                if (!publish_once(texts[slot], new_text(move))) return false;
            }
    return true;
}

PyObject* move_text(MoveRecord move) {
    int slot = slot_of(move);
    PyObject* text = slot >= 0 ? texts[slot].load(std::memory_order_acquire) : nullptr;
    return text ? Py_NewRef(text) : new_text(move);
}

PyObject* legal_move_texts(const Position& p) {
    TextSink sink;
    generate_into(p, sink);
    return sink.list();
}

}  // namespace quelmora::binding
