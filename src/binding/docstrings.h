// The docstrings of a module, looked up by name at compile time in the table that the build
// makes from the module's type stub (make_docstrings.py), which is their one source.
#pragma once

#include <cstddef>
#include <string_view>

namespace quelmora::binding {

struct Docstring {
    std::string_view name;  // "module", "GameBatch", "GameBatch.step", "write_observation"
    const char* text;  // the text signature and the stub's docstring; null for none
};

// The text named `name`; a name that the stub does not have fails the build.
template <std::size_t N>
consteval const char* find_docstring(const Docstring (&table)[N], std::string_view name) {
    for (const Docstring& entry : table)
        if (entry.name == name) return entry.text;
    throw "the type stub has no docstring of this name";
}

}  // namespace quelmora::binding
