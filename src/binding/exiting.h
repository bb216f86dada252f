// What the modules' destructors may do while the interpreter ends a thread at exit.
//
// Once the interpreter finalizes, a daemon thread that wants the lock back, on its return from a
// call that released it (without_interpreter, allow_threads.h) or inside Python code that a call
// runs (a `uci()` method, an exporter, a collection), is ended: on 3.11 to 3.13 by unwinding its
// stack as pthread_exit does, without the lock, through the destructors of the module's frames.
// A destructor that released a reference or a buffer then would run Python object code without
// the lock (a bound method's deallocation crashed there), so the owners of Python resources (Ref,
// Buffer, the float pool, byte views) ask first and leave them, which the ending process frees
// anyway. From 3.14 such a thread waits for ever instead, and nothing is unwound.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// Whether this thread may touch Python objects: the interpreter is not finalizing. Finalization
// begins by marking the interpreter as no longer initialized, before any thread is ended, and
// both modules refuse subinterpreters, so no thread of theirs is ended at any other time. The
// finalizing thread itself, which still runs Python code, leaves its releases too; what it
// leaves is freed with the process.
inline bool may_touch_python() { return Py_IsInitialized(); }

}  // namespace quelmora::binding
