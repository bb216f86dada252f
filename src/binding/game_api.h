// How quelmora_batch learns the game class of quelmora: the standard handshake between
// extension modules, a capsule.
//
// quelmora publishes the capsule as its private attribute `_C_API` on every execution. It names
// the class object and the layout that the module was built with: a version and the sizes of
// the game record and the game object. quelmora_batch imports it once per process, on its first
// execution, checks the layout against its own, and keeps it for the life of the process, as
// the class itself is kept. From then on every game object is recognised by its exact type, so
// neither a replaced `quelmora.SelfPlayGame` nor a module that shadows quelmora (in sys.modules
// or earlier on sys.path) can make the batch read or write anything but a real game record: a
// shadow present at that first execution makes the import of quelmora_batch fail with
// ImportError; one inserted later is never looked at.
#pragma once

#include <Python.h>

#include <cstdint>

namespace quelmora::binding {

inline constexpr const char* kGameApiName = "quelmora._C_API";
// Raised whenever GameObject or the record changes in a way that the sizes do not show.
inline constexpr std::uint32_t kGameApiVersion = 1;

struct GameApi {
    std::uint32_t version;
    std::uint32_t record_size;  // sizeof(SelfPlayGame)
    std::uint32_t object_size;  // sizeof(GameObject)
    PyTypeObject* game_class;
};

// quelmora: a new capsule naming `game_class` (the one class of the process), which from then on
// is also this module's game class.
PyObject* new_game_api_capsule(PyTypeObject* game_class);

// quelmora_batch: imports and checks the capsule unless that was done before. Returns false with
// ImportError set when quelmora cannot provide it or was built with another layout.
bool import_game_api();

// The game class once the capsule was made or imported in this module, null before.
PyTypeObject* game_class();

}  // namespace quelmora::binding
