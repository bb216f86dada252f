// Memory that the caller owns, reached through the buffer protocol: numpy arrays, and torch CPU
// tensors through tensor.numpy().
//
// A buffer is checked before anything is written to it or read from it: it must export the
// buffer protocol, hold one of the accepted element types, have the expected shape, be writable
// when it is written to, be C-contiguous and aligned for its element type (numpy's arrays always
// are, unless made at an odd offset into raw memory). A mismatch raises TypeError (not an array,
// wrong element type) or ValueError (wrong shape, read-only, not contiguous, misaligned) whose
// message names the argument, the expected shape and element types, and what was given. An
// exporter that refuses to export, or raises while it does, has its exception passed through.
// Two buffers of one call must not overlap (ValueError), nor may a buffer share memory with one of
// a step still running in the background (step_async) when either of them is written.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// Element types as bits, so that one argument can accept several (bool or uint8).
enum Element : unsigned { kFloat32 = 1, kBool = 2, kUInt8 = 4, kInt32 = 8, kInt64 = 16, kFloat16 = 32, kInt16 = 64 };

// An extent that the caller chooses (the width of the legal-move rows).
inline constexpr Py_ssize_t kAnyExtent = -1;

struct BufferSpec {
    const char* name;  // the argument as messages name it
    unsigned elements;  // accepted Element bits
    bool writable;
    int ndim;  // 1 to 3
    Py_ssize_t shape[3];
};

// A buffer held for the length of one call. Its release may run the exporter's Python code
// (`__release_buffer__`), in which the interpreter may end the thread at exit by unwinding it
// (exiting.h): so the destructor may throw, and a Buffer is never kept where a destructor is
// noexcept (std::optional, std::unique_ptr, the standard containers).
class Buffer {
public:
    Buffer() = default;
    ~Buffer() noexcept(false);
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Takes the buffer of `object` if it matches `spec`; otherwise raises and holds nothing.
    bool acquire(PyObject* object, const BufferSpec& spec);
    // The same for an argument of two shapes: `other` when the buffer has other.ndim dimensions,
    // else `spec` (whose words a refusal then uses). The buffer is asked for once.
    bool acquire(PyObject* object, const BufferSpec& other, const BufferSpec& spec);

    void* data() const { return view_.buf; }
    Element element() const { return element_; }
    Py_ssize_t extent(int dimension) const { return view_.shape[dimension]; }
    Py_ssize_t bytes() const { return view_.len; }

private:
    bool take(PyObject* object, const BufferSpec* other, const BufferSpec& otherwise);

    Py_buffer view_{};
    bool held_ = false;
    Element element_ = kUInt8;
};

// Whether two held buffers share no byte; if they do, raises ValueError naming both.
bool apart(const Buffer& first, const char* first_name, const Buffer& second, const char* second_name);
// The same in two parts: whether they share a byte, and the ValueError that names both.
bool overlap(const Buffer& first, const Buffer& second);
void refuse_overlap(const char* first_name, const char* second_name);

}  // namespace quelmora::binding
