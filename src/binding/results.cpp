#include "binding/results.h"

#include <array>
#include <bit>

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
// Each place takes a reference of its own as it is filled, so the list owns what it holds at
// every moment; the pool keeps one reference to each float it made and drops them when it ends.
//
// 0.0, most of an observation, is spread over kZeros floats placed in turn: consecutive
// increments of one count would wait on each other, and freeing the list then decrements kZeros
// counts in turn instead of one count 2000 times.
class FloatPool {
public:
    static constexpr std::size_t kZeros = 8;

    FloatPool() = default;
    FloatPool(const FloatPool&) = delete;
    FloatPool& operator=(const FloatPool&) = delete;
    // Not once the interpreter finalizes, when the floats are left to the ending process (exiting.h).
    ~FloatPool() {
        if (!may_touch_python()) return;
        for (PyObject* object : objects_) Py_XDECREF(object);
        for (PyObject* zero : zeros_) Py_XDECREF(zero);
    }

    // A new reference to a float equal to `value` (not 0.0), or null with an exception set.
    // Where more distinct values than slots come, a float of its own.
    PyObject* get(float value) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        std::size_t slot = (bits * 2654435761u) >> (32 - kLogSlots);
        for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
            if (!objects_[slot]) {
                objects_[slot] = PyFloat_FromDouble(double(value));
                if (!objects_[slot]) return nullptr;
                bits_[slot] = bits;
            }
            if (bits_[slot] == bits) return Py_NewRef(objects_[slot]);
        }
        return PyFloat_FromDouble(double(value));
    }

    // The kZeros floats for 0.0, borrowed; null with an exception set.
    PyObject* const* zeros() {
        for (PyObject*& zero : zeros_)
            if (!zero && !(zero = PyFloat_FromDouble(0.0))) return nullptr;
        return zeros_.data();
    }

private:
    static constexpr std::size_t kLogSlots = 8;
    static constexpr std::size_t kSlots = std::size_t{1} << kLogSlots;
    std::array<PyObject*, kSlots> objects_{};
    std::array<std::uint32_t, kSlots> bits_;
    std::array<PyObject*, kZeros> zeros_{};
};

// Fills `list` (already sized) with the floats values[0 .. size).
bool fill_floats(PyObject* list, const float* values, Py_ssize_t size, FloatPool& pool) {
    PyObject* const* zeros = pool.zeros();
    if (!zeros) return false;
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* number = std::bit_cast<std::uint32_t>(values[i]) == 0
                               ? Py_NewRef(zeros[std::size_t(i) % FloatPool::kZeros])
                               : pool.get(values[i]);
        if (!number) return false;
        PyList_SET_ITEM(list, i, number);
    }
    return true;
}

}  // namespace

PyObject* observation_list(const Observation& values) {
    FloatPool pool;
    Ref list(PyList_New(kObservationSize));
    if (!list || !fill_floats(list.get(), values.data(), kObservationSize, pool)) return nullptr;
    return list.release();
}

PyObject* observation_rows(const Observation& values) {
    FloatPool pool;
    Ref rows(PyList_New(64));
    if (!rows) return nullptr;
    for (int square = 0; square < 64; ++square) {
        PyObject* row = PyList_New(kChannels);
        if (!row) return nullptr;
        PyList_SET_ITEM(rows.get(), square, row);
        if (!fill_floats(row, &values[square * kChannels], kChannels, pool)) return nullptr;
    }
    return rows.release();
}

}  // namespace quelmora::binding
