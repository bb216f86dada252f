/*
 * Peeks at a mask's shape to choose between the packed and the byte layout, takes the buffer under
 * that layout's rules, and later reads the layout back from the width alone.
 */
#include "binding/mask_buffers.h"

#include "batch/game_batch.h"

namespace quelmora::binding {

bool acquire_mask(Buffer& buffer, PyObject* object, const char* name, Py_ssize_t games) {
    bool packed = false;
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) == 0) {
        // Only a width of 544 selects the packed layout; any other, say 500, is checked as a byte
        // mask.
        packed = view.ndim == 2 && view.shape[1] == Py_ssize_t(batch::kPackedMaskBytes);
        PyBuffer_Release(&view);
    } else {
        PyErr_Clear();  // raised again, with the exporter's own message, as the buffer is taken
    }
    const Py_ssize_t width = Py_ssize_t(packed ? batch::kPackedMaskBytes : batch::kMaskBytes);
    return buffer.acquire(object, {name, packed ? unsigned(kUInt8) : kBool | kUInt8, true, 2, {games, width, 0}});
}

batch::MaskLayout mask_layout(const Buffer& mask) {
    return mask.extent(1) == Py_ssize_t(batch::kPackedMaskBytes) ? batch::MaskLayout::Bits : batch::MaskLayout::Bytes;
}

}  // namespace quelmora::binding
