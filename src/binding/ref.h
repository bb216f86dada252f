// An owned reference to a Python object, released when it goes out of scope.
#pragma once

#include <Python.h>

#include <utility>

#include "binding/exiting.h"

namespace quelmora::binding {

// Its destructor and assignment may throw: releasing a reference may run Python code (a
// `__del__`), in which the interpreter may end the thread at exit by unwinding it (exiting.h), and
// an unwinding that leaves a noexcept function terminates the process. So a Ref is never kept
// where a destructor is noexcept (std::optional, std::unique_ptr, the standard containers).
class Ref {
public:
    Ref() = default;
    // Takes over a new reference (which may be null after a failed call).
    explicit Ref(PyObject* owned) : object_(owned) {}

    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept(false) {
        Ref(std::move(other)).swap(*this);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Left to the ending process when the thread is being ended at exit (exiting.h).
    ~Ref() noexcept(false) {
        if (object_ && may_touch_python()) Py_DECREF(object_);
    }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() { return std::exchange(object_, nullptr); }
    void swap(Ref& other) noexcept { std::swap(object_, other.object_); }

private:
    PyObject* object_ = nullptr;
};

}  // namespace quelmora::binding
