// Releasing the interpreter lock for work that touches no Python object.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <type_traits>

namespace quelmora::binding {

// Runs f with the interpreter lock released and returns its result. The lock is taken back on
// every path, also when f throws, so that the exception is translated (errors.h) with the lock
// held.
//
// It is taken back here, never in a destructor. At exit the interpreter ends a daemon thread
// that asks for the lock by unwinding its stack (3.11 to 3.13, exiting.h), and an unwinding that
// leaves a destructor, implicitly noexcept or already running for f's exception, terminates the
// process. Started here it is an ordinary unwinding, which the handlers below let through.
template <typename F>
auto without_interpreter(F f) {
    PyThreadState* const state = PyEval_SaveThread();
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            PyEval_RestoreThread(state);
        } else {
            auto result = f();
            PyEval_RestoreThread(state);
            return result;
        }
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread is being ended: it must not ask for the lock again
    } catch (...) {
        PyEval_RestoreThread(state);
        throw;
    }
}

}  // namespace quelmora::binding
