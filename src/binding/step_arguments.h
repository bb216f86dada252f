// The arguments of GameBatch.step, step_index and step_async: the choices, and the outputs
// written for the positions after the moves, each an optional keyword.
//
// Every buffer is checked before anything is played (shape, dtype, C-contiguous, writable,
// aligned), no two outputs may overlap and the choices may overlap none of them: a step with a
// bad buffer changes nothing. The buffers stay held, so their memory stays in place, for as long
// as the arguments live (until wait() for a step run in the background).
#pragma once

#include <Python.h>

#include "batch/step.h"
#include "binding/buffers.h"

namespace quelmora::binding {

class StepArguments {
public:
    // `by_index`: choices are action indices (step_index), otherwise move numbers.
    explicit StepArguments(bool by_index) : by_index_(by_index) {}

    // Reads the arguments with the format "O|$OOOOOOOOOO:" followed by the method's name (the
    // choices, then the keywords); runs no Python code.
    bool parse(PyObject* args, PyObject* kwargs, const char* format);
    // Takes and checks every buffer for a batch of `games` games. Under the batch's hold, since
    // an exporter and a flag's conversion may run Python code.
    bool acquire(Py_ssize_t games);

    batch::StepChoices choices() const;
    batch::StepOutputs outputs() const;

    // Calls f(buffer, name, written) for each buffer given: the choices are read, the outputs written.
    template <typename F>
    void each_buffer(F f) const {
        for (int k = 0; k < kCount; ++k)
            if (given(k)) f(items_[k].buffer, items_[k].name, k != kChoices);
    }

    // Whether the step went through; otherwise raises ValueError for its refusal or for a row
    // of legal actions too short.
    bool accept(const batch::StepResult& result) const;

private:
    struct Output {
        const char* name;
        PyObject* object;  // null when not given
        Buffer buffer;
    };
    // The choices and the outputs, in the order of the keywords.
    enum { kChoices, kObservations, kCompact, kLegalMask, kLegalActions, kCounts, kTerminal, kValues, kCount };

    bool all_apart() const;
    bool given(int which) const { return items_[which].object != nullptr; }
    void* data(int which) const { return given(which) ? items_[which].buffer.data() : nullptr; }

    bool by_index_;
    PyObject* oracle_object_ = nullptr;
    PyObject* reset_object_ = nullptr;
    PyObject* pad_object_ = nullptr;
    bool oracle_ = false;
    bool reset_ = false;
    bool pad_ = true;
    Output items_[kCount] = {
        {"argument 'choices'", nullptr, {}},       {"argument 'observations'", nullptr, {}},
        {"argument 'compact'", nullptr, {}},       {"argument 'legal_mask'", nullptr, {}},
        {"argument 'legal_actions'", nullptr, {}}, {"argument 'counts'", nullptr, {}},
        {"argument 'terminal'", nullptr, {}},      {"argument 'values'", nullptr, {}},
    };
};

}  // namespace quelmora::binding
