#include "binding/batch_bytes.h"

#include <string>
#include <utility>
#include <variant>

#include "batch/serialize.h"
#include "binding/batch_object.h"
#include "binding/errors.h"
#include "binding/exiting.h"
#include "binding/interrupts.h"
#include "binding/ref.h"

namespace quelmora::binding {
namespace {

// A bytes-like argument's memory, held for the length of one call; released as a Buffer is
// (buffers.h).
class ByteView {
public:
    ~ByteView() noexcept(false) {
        if (held_ && may_touch_python()) PyBuffer_Release(&view_);
    }
    bool acquire(PyObject* object) {
        // Only an object that offers no buffer at all gets this TypeError; an exporter's own
        // exception passes through as it is.
        if (!PyObject_CheckBuffer(object)) {
            PyErr_Format(PyExc_TypeError, "from_bytes() argument 'data' must be a bytes-like object, not '%s'",
                         Py_TYPE(object)->tp_name);
            return false;
        }
        if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) return false;
        held_ = true;
        return true;
    }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::size_t size() const { return std::size_t(view_.len); }

private:
    Py_buffer view_{};
    bool held_ = false;
};

std::nullptr_t refuse(const std::string& error) {
    PyErr_Format(PyExc_ValueError, "GameBatch.from_bytes: %s", error.c_str());
    return nullptr;
}

}  // namespace

PyObject* batch_to_bytes(PyObject* self, PyObject*) {
    return held<Shared>(as_batch(self), [](const batch::GameBatch& games) -> PyObject* {
        Ref bytes(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(batch::encoded_size(games.size()))));
        if (!bytes) return nullptr;
        auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.get()));
        // No other code can see the new bytes object yet, and the hold keeps the games as they are.
        batch::encode_header(games.size(), out);
        if (!in_pieces(games.size(), [&](std::size_t begin, std::size_t end) {
                batch::encode_records(&games.game(0), begin, end, out);
            }))
            return nullptr;
        return bytes.release();
    });
}

PyObject* batch_from_bytes(PyObject* cls, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "threads", nullptr};
    PyObject* data;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i:from_bytes", const_cast<char**>(keywords), &data, &threads))
        return nullptr;
    ByteView bytes;
    if (!bytes.acquire(data)) return nullptr;
    const auto count = batch::decode_header(bytes.data(), bytes.size(), std::size_t(kMaxGames));
    if (auto* error = std::get_if<std::string>(&count)) return refuse(*error);
    const std::size_t n = std::get<std::size_t>(count);
    std::vector<SelfPlayGame> games;
    std::string error;
    bool finished = false;
    // Only reserved first: each piece makes its own games, so that no single step touches the
    // memory of millions of them. The buffer stays exported until the call ends, so its memory
    // cannot move meanwhile. A refusal whose message cannot be made raises MemoryError.
    if (!translate_failures([&] {
            games.reserve(n);
            finished = in_pieces(n, [&](std::size_t begin, std::size_t end) {
                if (!error.empty()) return;
                games.resize(end);  // within the reserved memory: never throws
                error = batch::decode_records(bytes.data(), begin, end, games.data());
            });
        }) ||
        !finished)
        return nullptr;
    if (!error.empty()) return refuse(error);
    return new_batch_object(reinterpret_cast<PyTypeObject*>(cls), std::move(games), threads);
}

PyObject* batch_reduce(PyObject* self, PyObject*) {
    Ref from_bytes(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_bytes"));
    if (!from_bytes) return nullptr;
    Ref bytes(batch_to_bytes(self, nullptr));
    if (!bytes) return nullptr;
    return held<Shared>(as_batch(self), [&](const batch::GameBatch& games) {
        return Py_BuildValue("O(Oi)", from_bytes.get(), bytes.get(), games.threads());
    });
}

}  // namespace quelmora::binding
