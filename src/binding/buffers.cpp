/*
 * Takes the memory of a Python object through the buffer protocol and raises a worded exception
 * unless it fits a BufferSpec. Both forms of acquire lead to Buffer::take, which asks the exporter
 * for a view, has fault_of test it, and then compares it with the buffers of background steps. The
 * text helpers serve the message of a refusal and read the view, so they must run before it is
 * released. A view that passes stays exported until the destructor. The overlap functions compare
 * two buffers already taken.
 */
#include "binding/buffers.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "binding/batch_hold.h"
#include "binding/exiting.h"

namespace quelmora::binding {
namespace {

struct ElementName {
    Element element;
    const char* name;
};

// The order here is the order in messages: kBool | kUInt8 reads "bool or uint8". An element type
// without an entry would be missing from the expected text.
constexpr ElementName kElementNames[] = {
    {kFloat32, "float32"}, {kFloat16, "float16"}, {kBool, "bool"},   {kUInt8, "uint8"},
    {kInt32, "int32"},     {kInt64, "int64"},     {kInt16, "int16"},
};

// The element type of a buffer's format ("f", "<i", "=q", ...): native or little-endian only.
std::optional<Element> element_of(const Py_buffer& view) {
    // The buffer protocol defines a null format as unsigned bytes.
    const char* format = view.format ? view.format : "B";
    // Other prefixes stay in place and fail the length test: "<i" becomes "i" and passes, while
    // ">i" keeps two characters and is refused, as are structured formats.
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    if (std::strlen(format) != 1) return std::nullopt;
    switch (*format) {
        case 'f': return view.itemsize == 4 ? std::optional(kFloat32) : std::nullopt;
        case 'e': return view.itemsize == 2 ? std::optional(kFloat16) : std::nullopt;
        case '?': return view.itemsize == 1 ? std::optional(kBool) : std::nullopt;
        case 'B': return view.itemsize == 1 ? std::optional(kUInt8) : std::nullopt;
        case 'h': return view.itemsize == 2 ? std::optional(kInt16) : std::nullopt;
        // The size of a C long differs between platforms, so the item size decides here, not the
        // letter.
        case 'i':
        case 'l':
        case 'q':
            if (view.itemsize == 4) return kInt32;
            if (view.itemsize == 8) return kInt64;
            return std::nullopt;
        default: return std::nullopt;
    }
}

// numpy's name for a format, for messages about buffers that hold something else.
std::string format_name(const Py_buffer& view) {
    if (auto element = element_of(view))
        for (const ElementName& e : kElementNames)
            if (e.element == *element) return e.name;
    const char* format = view.format ? view.format : "B";
    const std::string bits = std::to_string(view.itemsize * 8);
    // A two-character format is judged by its second character, behind the byte-order prefix. "d"
    // with items of 8 bytes gives "float64"; a format that fits no case is quoted as it stands.
    switch (format[std::strlen(format) == 2 ? 1 : 0]) {
        case 'e':
        case 'd': return "float" + bits;
        case 'b':
        case 'h':
        case 'i':
        case 'l':
        case 'q': return "int" + bits;
        case 'H':
        case 'I':
        case 'L':
        case 'Q': return "uint" + bits;
        default: return std::string("format '") + format + "'";
    }
}

// Writes a shape as Python prints a tuple: {8} gives "(8,)" and {8, kAnyExtent} gives "(8, M)".
std::string shape_text(int ndim, const Py_ssize_t* shape) {
    std::string text = "(";
    for (int d = 0; d < ndim; ++d) {
        if (d) text += ", ";
        text += shape[d] == kAnyExtent ? "M" : std::to_string(shape[d]);
    }
    return text + (ndim == 1 ? ",)" : ")");
}

// For a writable spec of kInt32 | kInt16 and shape {8, kAnyExtent} this gives "a writable
// C-contiguous array of int32 or int16 with shape (8, M)".
std::string expected_text(const BufferSpec& spec) {
    std::string elements;
    for (const ElementName& e : kElementNames)
        if (spec.elements & e.element) elements += (elements.empty() ? "" : " or ") + std::string(e.name);
    return std::string(spec.writable ? "a writable " : "a ") + "C-contiguous array of " + elements + " with shape " +
           shape_text(spec.ndim, spec.shape);
}

// "an array of float64 with shape (4, 64)", or "a read-only array of ..." with an adjective.
std::string array_text(const Py_buffer& view, const char* adjective) {
    const std::string kind = *adjective ? std::string("a ") + adjective + " array" : "an array";
    return kind + " of " + format_name(view) + " with shape " + shape_text(view.ndim, view.shape);
}

bool shape_matches(const Py_buffer& view, const BufferSpec& spec) {
    // Must come first: the loop reads as many extents of the view as the spec has.
    if (view.ndim != spec.ndim) return false;
    for (int d = 0; d < spec.ndim; ++d)
        if (spec.shape[d] != kAnyExtent && view.shape[d] != spec.shape[d]) return false;
    return true;
}

// What is wrong with a buffer: the exception to raise and the word that describes the array.
struct Fault {
    PyObject* type;
    // Empty when the element type or the shape is at fault, since array_text states both anyway.
    const char* adjective;
};

// Returns the first fault found, so an array wrong in both type and shape raises TypeError.
// Testing the element type first also ensures an item size of 1, 2, 4 or 8 before the alignment
// test divides by it: a float32 array at address 4098 leaves 2 and is misaligned.
std::optional<Fault> fault_of(const Py_buffer& view, const BufferSpec& spec) {
    auto element = element_of(view);
    if (!element || !(spec.elements & *element)) return Fault{PyExc_TypeError, ""};
    if (!shape_matches(view, spec)) return Fault{PyExc_ValueError, ""};
    if (spec.writable && view.readonly) return Fault{PyExc_ValueError, "read-only"};
    if (!PyBuffer_IsContiguous(&view, 'C')) return Fault{PyExc_ValueError, "non-contiguous"};
    // Elements are read and written in place, which needs each at an address of its own size.
    if (reinterpret_cast<std::uintptr_t>(view.buf) % std::uintptr_t(view.itemsize) != 0)
        return Fault{PyExc_ValueError, "misaligned"};
    return std::nullopt;
}

bool refuse(PyObject* type, const BufferSpec& spec, const std::string& given) {
    PyErr_Format(type, "%s: expected %s, got %s", spec.name, expected_text(spec).c_str(), given.c_str());
    return false;
}

}  // namespace

Buffer::~Buffer() noexcept(false) {
    // A view that was refused has been released already and is skipped. When Python may no longer
    // be touched, the view is left exported.
    if (held_ && may_touch_python()) PyBuffer_Release(&view_);
}

bool Buffer::acquire(PyObject* object, const BufferSpec& spec) { return take(object, nullptr, spec); }

bool Buffer::acquire(PyObject* object, const BufferSpec& other, const BufferSpec& spec) {
    return take(object, &other, spec);
}

bool Buffer::take(PyObject* object, const BufferSpec* other, const BufferSpec& otherwise) {
    // No view exists yet, so this refusal has nothing to release and no dimensions by which to
    // choose between the two specs.
    if (!PyObject_CheckBuffer(object))
        return refuse(PyExc_TypeError, otherwise,
                      std::string("a '") + Py_TYPE(object)->tp_name + "' object, which is not an array");
    // The exporter's own refusal (numpy's of a datetime array, a released memoryview's) and
    // anything its code raises pass through unchanged.
    if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) < 0) return false;
    // The choice needs the number of dimensions, which is known only once the view is exported.
    const BufferSpec& spec = other && view_.ndim == other->ndim ? *other : otherwise;
    auto fault = fault_of(view_, spec);
    if (!fault) {
        held_ = true;
        element_ = *element_of(view_);
        if (apart_from_background_steps(*this, spec.name, spec.writable)) return true;
        // Cleared before the release, which may run Python code that unwinds the thread; the
        // destructor would otherwise release the view a second time.
        held_ = false;
        PyBuffer_Release(&view_);
        return false;
    }
    // Built before the release, because the format and shape it reads belong to the exporter.
    const std::string given = array_text(view_, fault->adjective);
    PyBuffer_Release(&view_);
    return refuse(fault->type, spec, given);
}

// Compares half-open byte ranges, which contiguity makes exact. With 16 bytes at 100, a buffer at
// 112 overlaps and one at 116 does not; an empty buffer overlaps nothing. std::less orders
// pointers into unrelated arrays, where a plain < is unspecified.
bool overlap(const Buffer& first, const Buffer& second) {
    const auto* a = static_cast<const char*>(first.data());
    const auto* b = static_cast<const char*>(second.data());
    return first.bytes() > 0 && second.bytes() > 0 && std::less<>()(a, b + second.bytes()) &&
           std::less<>()(b, a + first.bytes());
}

void refuse_overlap(const char* first_name, const char* second_name) {
    PyErr_Format(PyExc_ValueError, "%s: expected memory apart from %s, got an array that overlaps it", first_name,
                 second_name);
}

// The message puts the blame on the first name, so callers pass the argument to be reported first.
bool apart(const Buffer& first, const char* first_name, const Buffer& second, const char* second_name) {
    if (!overlap(first, second)) return true;
    refuse_overlap(first_name, second_name);
    return false;
}

}  // namespace quelmora::binding
