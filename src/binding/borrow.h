// The borrow guard of every object the modules hand out (a game, an information set, a batch):
// any number of readers or one writer, refused at once on conflict.
//
// A conflict comes from Python code that the module calls (a `uci` method, numpy's truth test,
// an import) calling back into the same object, or from another thread on an interpreter without
// the global lock. A refused hold raises RuntimeError and is never waited for.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "binding/held.h"

namespace quelmora::binding {

// 0 free, any n below the states of BorrowState held shared n times. Zeroed memory is a free
// flag (the objects that carry one are made by tp_alloc). Only touched through this file.
struct BorrowFlag {
    alignas(8) std::uint64_t value;
};

struct BorrowState {
    static constexpr std::uint64_t kExclusive = ~std::uint64_t{0};
    // A batch only: held exclusively by a thread that a fork left behind, refused for good.
    static constexpr std::uint64_t kChangedAtFork = kExclusive - 1;
    // A batch only: held by a step running in the background until wait().
    static constexpr std::uint64_t kInBackground = kExclusive - 2;
    // The lowest state that refuses a shared hold.
    static constexpr std::uint64_t kFirst = kInBackground;
};

// The RuntimeError message of a hold of the kind `exclusive` refused by a flag at `state`.
constexpr const char* borrow_refusal(std::uint64_t state, bool exclusive) {
    if (state == BorrowState::kChangedAtFork)
        return "this batch was being changed when the process forked; its games may be half-stepped";
    if (state == BorrowState::kInBackground) return "a step_async is pending on this batch: call wait() first";
    return exclusive ? "Already borrowed" : "Already mutably borrowed";
}

namespace detail {

#ifdef Py_GIL_DISABLED
// Threads run at once: every change of the flag is atomic.
inline std::uint64_t load(BorrowFlag& flag) { return std::atomic_ref(flag.value).load(std::memory_order_relaxed); }
inline void store(BorrowFlag& flag, std::uint64_t value) {
    std::atomic_ref(flag.value).store(value, std::memory_order_release);
}
// Moves the flag from `expected` to `desired`; else leaves in `expected` what it holds.
inline bool exchange(BorrowFlag& flag, std::uint64_t& expected, std::uint64_t desired) {
    return std::atomic_ref(flag.value)
        .compare_exchange_weak(expected, desired, std::memory_order_acquire, std::memory_order_relaxed);
}
inline void end_share(BorrowFlag& flag) { std::atomic_ref(flag.value).fetch_sub(1, std::memory_order_release); }
#else
// Every hold is taken and ended by a thread that has the global lock, which orders them all:
// plain reads and writes suffice, and save a locked instruction at each end of every call.
inline std::uint64_t load(BorrowFlag& flag) { return flag.value; }
inline void store(BorrowFlag& flag, std::uint64_t value) { flag.value = value; }
inline bool exchange(BorrowFlag& flag, std::uint64_t& expected, std::uint64_t desired) {
    if (flag.value != expected) {
        expected = flag.value;
        return false;
    }
    flag.value = desired;
    return true;
}
inline void end_share(BorrowFlag& flag) { --flag.value; }
#endif

}  // namespace detail

// Takes a hold of `flag`: shared, exclusive, or exclusive for a step in the background
// (`state` kInBackground). A refusal raises RuntimeError and returns false.
inline bool take_hold(BorrowFlag& flag, bool exclusive, std::uint64_t state = BorrowState::kExclusive) {
    std::uint64_t current = exclusive ? 0 : detail::load(flag);
    for (;;) {
        const bool free = exclusive ? current == 0 : current < BorrowState::kFirst;
        if (!free) {
            PyErr_SetString(PyExc_RuntimeError, borrow_refusal(current, exclusive));
            return false;
        }
        if (detail::exchange(flag, current, exclusive ? state : current + 1)) return true;
    }
}

inline void end_hold(BorrowFlag& flag, bool exclusive) {
    if (exclusive)
        detail::store(flag, 0);
    else
        detail::end_share(flag);
}

// What the flag holds, and setting it, for a process that no other thread runs in (the child of a fork).
inline std::uint64_t borrow_state(BorrowFlag& flag) { return detail::load(flag); }
inline void set_borrow_state(BorrowFlag& flag, std::uint64_t state) { detail::store(flag, state); }

// A hold for the length of a scope, of the kind Kind (held.h).
template <typename Kind>
class Hold {
public:
    static constexpr bool kExclusive = std::is_same_v<Kind, Exclusive>;

    explicit Hold(BorrowFlag& flag) : flag_(flag), held_(take_hold(flag, kExclusive)) {}
    ~Hold() {
        if (held_) end_hold(flag_, kExclusive);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    explicit operator bool() const { return held_; }

private:
    BorrowFlag& flag_;
    bool held_;
};

}  // namespace quelmora::binding
