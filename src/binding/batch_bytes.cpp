#include "binding/batch_bytes.h"

#include <new>
#include <string>
#include <utility>
#include <variant>

#include "batch/serialize.h"
#include "binding/batch_object.h"
#include "binding/ref.h"

namespace quelmora::binding {
namespace {

// A bytes-like argument's memory, held for the length of one call.
class ByteView {
public:
    ~ByteView() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool acquire(PyObject* object) {
        if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "from_bytes() argument 'data' must be a bytes-like object, not '%s'",
                         Py_TYPE(object)->tp_name);
            return false;
        }
        held_ = true;
        return true;
    }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::size_t size() const { return std::size_t(view_.len); }

private:
    Py_buffer view_{};
    bool held_ = false;
};

using Decoded = std::variant<std::vector<SelfPlayGame>, std::string>;

}  // namespace

PyObject* batch_to_bytes(PyObject* self, PyObject*) {
    BatchHold hold(*as_batch(self)->guard, false);
    if (!hold) return nullptr;
    const batch::GameBatch& games = *as_batch(self)->batch;
    Ref bytes(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(batch::encoded_size(games.size()))));
    if (!bytes) return nullptr;
    auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.get()));
    // No other code can see the new bytes object yet, and the hold keeps the games as they are.
    Py_BEGIN_ALLOW_THREADS
    batch::encode_games(&games.game(0), games.size(), out);
    Py_END_ALLOW_THREADS
    return bytes.release();
}

PyObject* batch_from_bytes(PyObject* cls, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "threads", nullptr};
    PyObject* data;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i:from_bytes", const_cast<char**>(keywords), &data, &threads))
        return nullptr;
    ByteView bytes;
    if (!bytes.acquire(data)) return nullptr;
    Decoded decoded;
    bool out_of_memory = false;
    // The buffer stays exported until the call ends, so its memory cannot move meanwhile.
    Py_BEGIN_ALLOW_THREADS
    try {
        decoded = batch::decode_games(bytes.data(), bytes.size(), std::size_t(kMaxGames));
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (out_of_memory) return PyErr_NoMemory();
    if (auto* error = std::get_if<std::string>(&decoded)) {
        PyErr_Format(PyExc_ValueError, "GameBatch.from_bytes: %s", error->c_str());
        return nullptr;
    }
    return new_batch_object(reinterpret_cast<PyTypeObject*>(cls),
                            std::move(std::get<std::vector<SelfPlayGame>>(decoded)), threads);
}

PyObject* batch_reduce(PyObject* self, PyObject*) {
    Ref from_bytes(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_bytes"));
    if (!from_bytes) return nullptr;
    Ref bytes(batch_to_bytes(self, nullptr));
    if (!bytes) return nullptr;
    int threads;
    {
        BatchHold hold(*as_batch(self)->guard, false);
        if (!hold) return nullptr;
        threads = as_batch(self)->batch->threads();
    }
    return Py_BuildValue("O(Oi)", from_bytes.get(), bytes.get(), threads);
}

}  // namespace quelmora::binding
