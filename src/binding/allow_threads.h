// Releasing the interpreter lock for work that touches no Python object.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// Releases the lock for the life of the object and takes it back when the scope ends, also when
// the work throws, so that the exception is translated (errors.h) with the lock held.
class AllowThreads {
public:
    AllowThreads() : state_(PyEval_SaveThread()) {}
    ~AllowThreads() { PyEval_RestoreThread(state_); }
    AllowThreads(const AllowThreads&) = delete;
    AllowThreads& operator=(const AllowThreads&) = delete;

private:
    PyThreadState* state_;
};

// Runs f with the interpreter lock released and returns its result.
template <typename F>
auto without_interpreter(F f) {
    AllowThreads released;
    return f();
}

}  // namespace quelmora::binding
