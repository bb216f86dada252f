// An owned reference to a Python object, released when it goes out of scope.
#pragma once

#include <Python.h>

#include <utility>

#include "binding/exiting.h"

namespace quelmora::binding {

class Ref {
public:
    Ref() = default;
    // Takes over a new reference (which may be null after a failed call).
    explicit Ref(PyObject* owned) : object_(owned) {}

    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).swap(*this);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Left to the ending process when the thread is being ended at exit (exiting.h).
    ~Ref() {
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
