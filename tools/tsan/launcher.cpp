// `python`, linked with ThreadSanitizer: the interpreter's own main against the normal libpython.
//
// Placed next to a virtual environment's python, it runs in that environment (the interpreter
// finds pyvenv.cfg beside its executable), so numpy, torch and the sanitized modules all import.
#include <Python.h>

int main(int argc, char** argv) { return Py_BytesMain(argc, argv); }
