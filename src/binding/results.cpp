#include "binding/results.h"

#include <array>
#include <bit>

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
class FloatPool {
public:
    ~FloatPool() {
        for (PyObject* object : objects_) Py_XDECREF(object);
    }

    // A new reference to a float equal to `value`, or null with an exception set.
    PyObject* get(float value) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        // Most of an observation is 0.0: its slot is found without hashing.
        if (bits == 0 && objects_[0] && bits_[0] == 0) return Py_NewRef(objects_[0]);
        std::size_t slot = (bits * 2654435761u) >> (32 - kLogSlots);
        for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
            if (!objects_[slot]) {
                objects_[slot] = PyFloat_FromDouble(double(value));
                if (!objects_[slot]) return nullptr;
                bits_[slot] = bits;
            }
            if (bits_[slot] == bits) return Py_NewRef(objects_[slot]);
        }
        return PyFloat_FromDouble(double(value));  // more distinct values than slots: unshared
    }

private:
    static constexpr std::size_t kLogSlots = 8;
    static constexpr std::size_t kSlots = std::size_t{1} << kLogSlots;
    std::array<PyObject*, kSlots> objects_{};
    std::array<std::uint32_t, kSlots> bits_;
};

// Fills `list` (already sized) with the floats values[0 .. size).
bool fill_floats(PyObject* list, const float* values, Py_ssize_t size, FloatPool& pool) {
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* number = pool.get(values[i]);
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
