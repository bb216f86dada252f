// The one way a call reaches a game, an information set or a batch: under a hold of the object's
// borrow guard (borrow.h).
#pragma once

#include <Python.h>

#include <type_traits>

namespace quelmora::binding {

// The kinds of hold, as tags: any number of shared holds at once, or one exclusive hold.
struct Shared {};
struct Exclusive {};

// What a C API function returns on failure: null, -1 from a setter, false from a helper.
template <typename Result>
constexpr Result failure() {
    if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else if constexpr (std::is_same_v<Result, bool>)
        return false;
    else
        return Result(-1);
}

// Runs `call` on what `object` carries (a game record, a batch) under a hold of kind Kind, and
// returns its result; the hold ends with the call, also when it fails. A refused hold has raised
// RuntimeError, and `call` does not run. The object's type provides hold_of(object, Kind{}) and
// contents_of(object) beside its definition (game_object.h, info_set_object.h, batch_object.h).
template <typename Kind, typename Object, typename Call>
auto held(Object* object, Call call) {
    const auto hold = hold_of(*object, Kind{});
    using Result = decltype(call(contents_of(*object)));
    if (!hold) return failure<Result>();
    return call(contents_of(*object));
}

}  // namespace quelmora::binding
