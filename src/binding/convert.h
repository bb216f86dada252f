// Turning Python arguments into the values the game works with.
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "binding/ref.h"

namespace quelmora::binding {

// UTF-8 text that stays valid while `owner` (the str it was read from, when the module made that
// str itself by calling Python code) lives; or, when it is false, a failure to read the text,
// with the exception set. Not in a std::optional, which may not hold a Ref (ref.h).
struct Text {
    std::string_view view;
    Ref owner;
    bool read = true;

    explicit operator bool() const { return read; }
    static Text failed() { return {{}, Ref(), false}; }
};

// A bool, or numpy's boolean scalar through its truth conversion. Anything else, 0, 1 and None
// included, is refused with TypeError "argument '<name>': ...".
std::optional<bool> bool_argument(PyObject* object, const char* name);

// The UTF-8 text of a str (or a subclass). Anything else raises TypeError; a str that cannot be
// encoded (a lone surrogate) raises the interpreter's encoding error.
std::optional<std::string_view> text_of(PyObject* object);

// A move given as UCI text or as an object with `uci` (a method returning text, or text itself),
// such as a python-chess Move. A failed look-up of `uci` becomes the module's ValueError, unless
// it raised KeyboardInterrupt, SystemExit or MemoryError, which pass through.
Text uci_from_any(PyObject* action);
// The same, with the common case, an ASCII str, read where the method is compiled: its bytes are
// its UTF-8 text.
inline Text uci_from_py(PyObject* action) {
    if (PyUnicode_CheckExact(action) && PyUnicode_IS_COMPACT_ASCII(action))
        return {std::string_view(static_cast<const char*>(PyUnicode_DATA(action)),
                                 std::size_t(PyUnicode_GET_LENGTH(action))),
                Ref()};
    return uci_from_any(action);
}

// The constructor's board: absent or None is the start position, otherwise FEN text or an object
// with `fen`, such as a python-chess Board; a failed look-up of `fen` is treated as for `uci`.
Text board_fen(PyObject* board);

// The items of a list or tuple as a tuple, which holds every item: another thread that changes
// the caller's list (possible without the global lock) cannot free an item while a call reads it.
// Anything else raises TypeError(message).
Ref items_tuple(PyObject* sequence, const char* message);

}  // namespace quelmora::binding
