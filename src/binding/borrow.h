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

class SharedHold {
public:
    explicit SharedHold(GameObject* game) : SharedHold(game->borrow_flag) {}
    // The same guard over any other object's flag (a batch of games).
    explicit SharedHold(std::uint64_t& flag) : flag_(flag) {
        std::uint64_t current = flag_.load(std::memory_order_relaxed);
        do {
            if (current == kExclusive) {
                PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
                return;
            }
        } while (!flag_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed));
        held_ = true;
    }
    ~SharedHold() {
        if (held_) flag_.fetch_sub(1, std::memory_order_release);
    }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    std::atomic_ref<std::uint64_t> flag_;
    bool held_ = false;
};

class ExclusiveHold {
public:
    explicit ExclusiveHold(GameObject* game) : ExclusiveHold(game->borrow_flag) {}
    explicit ExclusiveHold(std::uint64_t& flag) : flag_(flag) {
        std::uint64_t expected = 0;
        held_ = flag_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                              std::memory_order_relaxed);
        if (!held_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    }
    ~ExclusiveHold() {
        if (held_) flag_.store(0, std::memory_order_release);
    }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    std::atomic_ref<std::uint64_t> flag_;
    bool held_ = false;
};

// The holds and the contents of a game, for held() (held.h).
inline SharedHold hold_of(GameObject& game, Shared) { return SharedHold(&game); }
inline ExclusiveHold hold_of(GameObject& game, Exclusive) { return ExclusiveHold(&game); }
inline SelfPlayGame& contents_of(GameObject& game) { return game.game; }

}  // namespace quelmora::binding
