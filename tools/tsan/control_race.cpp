// quelmora_tsan_control.race(): two threads write one plain int with no ordering between them.
//
// The second write waits for the first through a relaxed atomic, which orders nothing for
// ThreadSanitizer: the race is reported on every run, however the threads are scheduled.
// scripts/sanitize.sh --thread requires that report, so a runtime, option or suppression that
// silenced reports from the modules would fail the run instead of passing it.
#include <Python.h>

#include <atomic>
#include <thread>

namespace {

int counter = 0;

PyObject* race(PyObject*, PyObject*) {
    std::atomic<bool> written{false};
    Py_BEGIN_ALLOW_THREADS
    std::thread writer([&] {
        counter = 1;
        written.store(true, std::memory_order_relaxed);
    });
    while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
    counter = 2;
    writer.join();
    Py_END_ALLOW_THREADS
    return PyLong_FromLong(counter);
}

PyMethodDef methods[] = {
    {"race", race, METH_NOARGS, "Two threads write one int without ordering."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quelmora_tsan_control", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_quelmora_tsan_control() { return PyModule_Create(&module_def); }
