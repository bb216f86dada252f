// The borrow guard: any number of readers or one writer per game, refused at once on conflict.
//
// A conflict comes from Python code that the module calls (a `uci` method, numpy's truth test,
// an import) calling back into the same game, or from another thread on an interpreter without
// the global lock. A refused hold raises RuntimeError and is never waited for.
#pragma once

#include <atomic>

#include "binding/game_object.h"
#include "binding/held.h"

namespace quelmora::binding {

inline constexpr std::uint64_t kExclusive = ~std::uint64_t{0};

namespace detail {

#ifdef Py_GIL_DISABLED
// Threads run at once: every change of the flag is atomic.
inline bool try_share(std::uint64_t& flag) {
    std::atomic_ref<std::uint64_t> f(flag);
    std::uint64_t current = f.load(std::memory_order_relaxed);
    do {
        if (current == kExclusive) return false;
    } while (!f.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
}
inline void end_share(std::uint64_t& flag) { std::atomic_ref(flag).fetch_sub(1, std::memory_order_release); }
inline bool try_exclude(std::uint64_t& flag) {
    std::uint64_t expected = 0;
    return std::atomic_ref(flag).compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                                         std::memory_order_relaxed);
}
inline void end_exclude(std::uint64_t& flag) { std::atomic_ref(flag).store(0, std::memory_order_release); }
#else
// Every hold is taken and ended by a thread that has the global lock, which orders them all:
// plain reads and writes suffice, and save a locked instruction at each end of every call.
inline bool try_share(std::uint64_t& flag) {
    if (flag == kExclusive) return false;
    ++flag;
    return true;
}
inline void end_share(std::uint64_t& flag) { --flag; }
inline bool try_exclude(std::uint64_t& flag) {
    if (flag != 0) return false;
    flag = kExclusive;
    return true;
}
inline void end_exclude(std::uint64_t& flag) { flag = 0; }
#endif

}  // namespace detail

class SharedHold {
public:
    explicit SharedHold(GameObject* game) : SharedHold(game->borrow_flag) {}
    // The same guard over any other object's flag (a batch of games).
    explicit SharedHold(std::uint64_t& flag) : flag_(flag), held_(detail::try_share(flag)) {
        if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    }
    ~SharedHold() {
        if (held_) detail::end_share(flag_);
    }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    std::uint64_t& flag_;
    bool held_;
};

class ExclusiveHold {
public:
    explicit ExclusiveHold(GameObject* game) : ExclusiveHold(game->borrow_flag) {}
    explicit ExclusiveHold(std::uint64_t& flag) : flag_(flag), held_(detail::try_exclude(flag)) {
        if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    }
    ~ExclusiveHold() {
        if (held_) detail::end_exclude(flag_);
    }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    std::uint64_t& flag_;
    bool held_;
};

// The holds and the contents of a game, for held() (held.h).
inline SharedHold hold_of(GameObject& game, Shared) { return SharedHold(&game); }
inline ExclusiveHold hold_of(GameObject& game, Exclusive) { return ExclusiveHold(&game); }
inline SelfPlayGame& contents_of(GameObject& game) { return game.game; }

}  // namespace quelmora::binding
