// The legal-move mask buffers of a batch's calls (write_legal_mask, step): one row per game, of
// bool or uint8 bytes, one per action, or bit-packed uint8, eight actions a byte.
#pragma once

#include <Python.h>

#include "batch/step.h"
#include "binding/buffers.h"

namespace quelmora::binding {

// Takes a mask buffer for `games` games: bool or uint8 (games, 4352), or bit-packed uint8
// (games, 544); the width tells which was meant, so that a mistake is described against the
// layout the caller chose.
bool acquire_mask(Buffer& buffer, PyObject* object, const char* name, Py_ssize_t games);
batch::MaskLayout mask_layout(const Buffer& mask);

}  // namespace quelmora::binding
