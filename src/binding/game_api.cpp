#include "binding/game_api.h"

#include <atomic>

#include "binding/errors.h"
#include "binding/game_object.h"

namespace quelmora::binding {
namespace {

// Set once, to memory that lives as long as the process: the capsule's contents in quelmora,
// which is never unloaded.
std::atomic<const GameApi*> known_api{nullptr};

bool same_layout(const GameApi& api) {
    return api.version == kGameApiVersion && api.record_size == sizeof(SelfPlayGame) &&
           api.object_size == sizeof(GameObject);
}

}  // namespace

PyObject* new_game_api_capsule(PyTypeObject* game_class) {
    // The class is one per process, so the first call fixes the contents for good.
    static const GameApi api{kGameApiVersion, sizeof(SelfPlayGame), sizeof(GameObject), game_class};
    known_api.store(&api, std::memory_order_release);
    return PyCapsule_New(const_cast<GameApi*>(&api), kGameApiName, nullptr);
}

bool import_game_api() {
    if (known_api.load(std::memory_order_acquire)) return true;
    const auto* api = static_cast<const GameApi*>(PyCapsule_Import(kGameApiName, 0));
    if (!api) {
        if (!pending_error_is_ordinary()) return false;
        Ref cause = take_exception();
        PyErr_Format(PyExc_ImportError, "quelmora_batch needs the quelmora extension module, which provides %s: %S",
                     kGameApiName, cause.get());
        return false;
    }
    if (!same_layout(*api)) {
        PyErr_Format(PyExc_ImportError,
                     "quelmora_batch and quelmora come from different builds: game API version %u with records of %u "
                     "bytes, expected version %u with records of %zu bytes",
                     api->version, api->record_size, kGameApiVersion, sizeof(SelfPlayGame));
        return false;
    }
    known_api.store(api, std::memory_order_release);
    return true;
}

PyTypeObject* game_class() {
    const GameApi* api = known_api.load(std::memory_order_acquire);
    return api ? api->game_class : nullptr;
}

}  // namespace quelmora::binding
