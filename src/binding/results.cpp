#include "binding/results.h"

#include <array>
#include <bit>
#include <utility>

#include "binding/exiting.h"
#include "binding/ref.h"

namespace quelmora::binding {

PyObject* board_rows(const Position& p) {
    Ref rows(PyList_New(8));
    if (!rows) return nullptr;
    for (int row = 0; row < 8; ++row) {
        PyObject* cells = PyList_New(8);
        if (!cells) return nullptr;
        PyList_SET_ITEM(rows.get(), row, cells);
        for (int file = 0; file < 8; ++file) {
            Square s = make_square(file, 7 - row);
            PieceKind kind = kind_at(p, s);
            long value = kind == NoPiece ? 0 : (colour_at(p, s) == White ? kind + 1 : -(kind + 1));
            PyObject* number = PyLong_FromLong(value);
            if (!number) return nullptr;
            PyList_SET_ITEM(cells, file, number);
        }
    }
    return rows.release();
}

namespace {

// Python floats for the values of one observation, each distinct value made once: an observation
// holds few distinct values, and floats are immutable, so nobody can tell shared ones apart.
// Making 2240 new floats would cost more than everything else the encoder does.
//
// The pool counts the uses of each float and hands over their references when it ends, as one
// change of the count each: 2240 increments of one count would wait on each other. The floats
// are new, and no other code sees them before the pool ends.
//
// 0.0, most of an observation, is spread over kZeros floats placed in turn, for the same reason
// at the list's end: freeing it decrements the count of every place, kZeros counts in turn
// instead of one count 2000 times.
class FloatPool {
public:
    static constexpr std::size_t kZeros = 8;

    // Not once the interpreter finalizes, when the list is left to the ending process as well
    // (exiting.h); a list that a call returns has had its references handed over before.
    ~FloatPool() {
        if (may_touch_python()) hand_over();
    }

    // Hands every use counted so far over to its float, as one change of its count.
    void hand_over() {
        for (std::size_t slot = 0; slot < kSlots; ++slot) give(std::exchange(objects_[slot], nullptr), uses_[slot]);
        for (std::size_t k = 0; k < kZeros; ++k) give(std::exchange(zeros_[k], nullptr), zero_uses_[k]);
    }

    // A float equal to `value` (not 0.0), borrowed, with one use counted; or null with an
    // exception set. Where more distinct values than slots come, a new reference to a float of
    // its own.
    PyObject* get(float value) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        std::size_t slot = (bits * 2654435761u) >> (32 - kLogSlots);
        for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
            if (!objects_[slot]) {
                objects_[slot] = PyFloat_FromDouble(double(value));
                if (!objects_[slot]) return nullptr;
                bits_[slot] = bits;
                uses_[slot] = 0;
            }
            if (bits_[slot] == bits) {
                ++uses_[slot];
                return objects_[slot];
            }
        }
        return PyFloat_FromDouble(double(value));
    }

    // The kZeros floats for 0.0, borrowed; null with an exception set.
    PyObject* const* zeros() {
        for (PyObject*& zero : zeros_)
            if (!zero && !(zero = PyFloat_FromDouble(0.0))) return nullptr;
        return zeros_.data();
    }
    // Counts uses[k] more uses of zeros()[k].
    void add_zero_uses(const std::array<Py_ssize_t, kZeros>& uses) {
        for (std::size_t k = 0; k < kZeros; ++k) zero_uses_[k] += uses[k];
    }

private:
    static void give(PyObject* object, Py_ssize_t uses) {
        if (!object) return;
        Py_SET_REFCNT(object, Py_REFCNT(object) + uses);
        Py_DECREF(object);  // the pool's own
    }

    static constexpr std::size_t kLogSlots = 8;
    static constexpr std::size_t kSlots = std::size_t{1} << kLogSlots;
    std::array<PyObject*, kSlots> objects_{};
    std::array<std::uint32_t, kSlots> bits_;
    std::array<Py_ssize_t, kSlots> uses_;
    std::array<PyObject*, kZeros> zeros_{};
    std::array<Py_ssize_t, kZeros> zero_uses_{};
};

// Fills `list` (already sized) with the floats values[0 .. size).
bool fill_floats(PyObject* list, const float* values, Py_ssize_t size, FloatPool& pool) {
    PyObject* const* zeros = pool.zeros();
    if (!zeros) return false;
    std::array<Py_ssize_t, FloatPool::kZeros> zero_uses{};
    Py_ssize_t i = 0;
    for (; i < size; ++i) {
        PyObject* number;
        if (std::bit_cast<std::uint32_t>(values[i]) == 0) {
            const std::size_t k = std::size_t(i) % FloatPool::kZeros;
            number = zeros[k];
            ++zero_uses[k];
        } else if (!(number = pool.get(values[i]))) {
            break;
        }
        PyList_SET_ITEM(list, i, number);
    }
    pool.add_zero_uses(zero_uses);
    return i == size;
}

}  // namespace

// The pool is declared after the list it fills, so that it ends first: the list's references
// are the pool's to hand over, also when the list is dropped half-filled. A list that is returned
// gets them before it leaves, since the pool's end leaves them while the interpreter finalizes.
PyObject* observation_list(const Observation& values) {
    Ref list(PyList_New(kObservationSize));
    FloatPool pool;
    if (!list || !fill_floats(list.get(), values.data(), kObservationSize, pool)) return nullptr;
    pool.hand_over();
    return list.release();
}

PyObject* observation_rows(const Observation& values) {
    Ref rows(PyList_New(64));
    FloatPool pool;
    if (!rows) return nullptr;
    for (int square = 0; square < 64; ++square) {
        PyObject* row = PyList_New(kChannels);
        if (!row) return nullptr;
        PyList_SET_ITEM(rows.get(), square, row);
        if (!fill_floats(row, &values[square * kChannels], kChannels, pool)) return nullptr;
    }
    pool.hand_over();
    return rows.release();
}

}  // namespace quelmora::binding
