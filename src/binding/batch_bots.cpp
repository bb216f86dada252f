/*
 * Seeds the random streams of the batched bots and lets a random or a greedy bot choose for a
 * whole batch, on arrays that the caller owns. A call binds its arguments, takes their buffers,
 * checks shapes, overlaps and contents, and only then computes with the interpreter lock released.
 * The streams' row count is the number of games, and the per-game arrays of a choice must match
 * it. Nothing is kept here between calls: the state of each stream lives in the caller's array,
 * which a choice draws from and so changes.
 */
#include "binding/batch_bots.h"

#include <cstdint>
#include <utility>

#include "batch/batch_bots.h"
#include "binding/allow_threads.h"
#include "binding/arguments.h"
#include "binding/buffers.h"
#include "core/movegen.h"
#include "learning/action_index.h"
#include "learning/compact.h"
#include "learning/observation.h"
#include "quelmora_batch_docstrings.h"

namespace quelmora::binding {
namespace {

using batch::PythonRandom;

// Shared by the shape check and the overlap checks, so that both name the argument alike in their
// errors.
constexpr const char* kStreams = "argument 'streams'";

// Any number of rows, but exactly one stream's words in each. The array must be writable because
// seeding and drawing both change it.
bool acquire_streams(Buffer& streams, PyObject* object) {
    return streams.acquire(object, {kStreams, kInt32, true, 2, {kAnyExtent, batch::kPythonRandomWords, 0}});
}

// Treats each row as one PythonRandom, so element k is row k. This holds only while the struct is
// exactly as large as a row of kPythonRandomWords 32-bit words.
PythonRandom* streams_of(const Buffer& streams) { return static_cast<PythonRandom*>(streams.data()); }

// Seeds the stream at rows[k] with seeds[k]: rows [2, 0] with seeds [7, 9] seed row 2 with 7 and
// row 0 with 9, and the other rows are left alone. A row listed twice is seeded twice, in the
// order of the list.
PyObject* seed_streams(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr const char* names[] = {"streams", "rows", "seeds"};
    static constexpr Signature signature{nullptr, "seed_bot_streams", names, 3, 3, Wording::ArgumentParser};
    PyObject* values[3];
    if (!bind_fastcall(signature, args, nargs, kwnames, values)) return nullptr;
    Buffer streams, rows, seeds;
    // `rows` must be taken before `seeds`, whose length is checked against it. Those two are only
    // read, so they are not compared with each other.
    if (!acquire_streams(streams, values[0]) ||
        !rows.acquire(values[1], {"argument 'rows'", kInt64, false, 1, {kAnyExtent, 0, 0}}) ||
        !seeds.acquire(values[2], {"argument 'seeds'", kInt64, false, 1, {rows.extent(0), 0, 0}}) ||
        !apart(streams, kStreams, rows, "argument 'rows'") || !apart(streams, kStreams, seeds, "argument 'seeds'"))
        return nullptr;
    const auto* picked = static_cast<const std::int64_t*>(rows.data());
    // The same 64 bits read as unsigned, so a seed of -1 becomes 2^64 - 1.
    const auto* keys = static_cast<const std::uint64_t*>(seeds.data());
    // A pass of its own before the first write, so that a refusal leaves all streams as they were.
    // With 4 streams, rows 0 to 3 pass; -1 is refused and does not count from the end.
    for (Py_ssize_t k = 0; k < rows.extent(0); ++k)
        if (picked[k] < 0 || picked[k] >= streams.extent(0)) {
            PyErr_Format(PyExc_ValueError,
                         "argument 'rows': rows[%zd] = %lld is not a row of the %zd streams; nothing was seeded", k,
                         (long long)picked[k], streams.extent(0));
            return nullptr;
        }
    without_interpreter([&] {
        for (Py_ssize_t k = 0; k < rows.extent(0); ++k)
            batch::seed_python_random(streams_of(streams)[picked[k]], keys[k]);
    });
    Py_RETURN_NONE;
}

// The buffers of a choice: the streams and `out`, written, and the rows read, all checked against
// the streams' number of games. The observations and actions are the greedy bot's alone.
struct Chosen {
    // A buffer that was not taken has null data: `where` when it is not given, and the last two
    // for the random bot. `rows` points into these buffers, so it must not be used after this
    // object is gone.
    Buffer streams, counts, where, out, observations, actions;
    batch::BotRows rows{};

    // The streams come first because their extent sets `n` for the rest. `where` may be left out
    // or be None, with the same effect.
    bool acquire(PyObject* streams_object, PyObject* counts_object, PyObject* where_object, PyObject* out_object) {
        if (!acquire_streams(streams, streams_object)) return false;
        const Py_ssize_t n = streams.extent(0);
        if (!counts.acquire(counts_object, {"argument 'counts'", kInt32, false, 1, {n, 0, 0}}) ||
            (where_object != nullptr && where_object != Py_None &&
             !where.acquire(where_object, {"argument 'where'", kBool | kUInt8, false, 1, {n, 0, 0}})) ||
            !out.acquire(out_object, {"argument 'out'", kInt32, true, 1, {n, 0, 0}}))
            return false;
        rows.games = std::size_t(n);
        rows.counts = static_cast<const std::int32_t*>(counts.data());
        rows.where = where.data() ? static_cast<const std::uint8_t*>(where.data()) : nullptr;
        // The random bot has no array of legal actions to bound the counts, so the bound is
        // kMaxMoves; choose_greedy replaces it.
        rows.width = kMaxMoves;
        return true;
    }

    // Whether the written buffers share no byte with each other or with any buffer read.
    bool apart_all() const {
        const std::pair<const Buffer*, const char*> read[] = {{&counts, "argument 'counts'"},
                                                              {&where, "argument 'where'"},
                                                              {&observations, "argument 'observations'"},
                                                              {&actions, "argument 'legal_actions'"}};
        if (!apart(out, "argument 'out'", streams, kStreams)) return false;
        for (const auto& [buffer, name] : read)
            if (buffer->data() &&
                (!apart(out, "argument 'out'", *buffer, name) || !apart(streams, kStreams, *buffer, name)))
                return false;
        return true;
    }

    // Runs `choose` without the interpreter lock once every row passed the check.
    template <typename Choose>
    PyObject* run(PyObject* out_object, Choose choose) {
        // Both checks come before `choose`, so a refused call has neither drawn from a stream nor
        // written `out`.
        if (!apart_all()) return nullptr;
        const std::int64_t bad = batch::first_bad_row(rows);
        if (bad >= 0) {
            PyErr_Format(PyExc_ValueError,
                         "game %lld: its count or its legal actions are not as a step writes them (a count from 0 "
                         "to the row width, indices from 0 to %d); no stream was drawn from",
                         (long long)bad, kActionCount - 1);
            return nullptr;
        }
        without_interpreter([&] { choose(rows, streams_of(streams), static_cast<std::int32_t*>(out.data())); });
        // The caller's own array, with a new reference for the result.
        return Py_NewRef(out_object);
    }
};

// `where` is the optional last parameter in Python but comes before `out` in acquire(), hence
// values[3] ahead of values[2].
PyObject* choose_random(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr const char* names[] = {"streams", "counts", "out", "where"};
    static constexpr Signature signature{nullptr, "choose_random", names, 4, 3, Wording::ArgumentParser};
    PyObject* values[4];
    if (!bind_fastcall(signature, args, nargs, kwnames, values)) return nullptr;
    Chosen chosen;
    if (!chosen.acquire(values[0], values[1], values[3], values[2])) return nullptr;
    return chosen.run(values[2], batch::choose_random);
}

PyObject* choose_greedy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr const char* names[] = {"streams", "observations", "legal_actions", "counts", "out", "where"};
    static constexpr Signature signature{nullptr, "choose_greedy", names, 6, 5, Wording::ArgumentParser};
    PyObject* values[6];
    if (!bind_fastcall(signature, args, nargs, kwnames, values)) return nullptr;
    Chosen chosen;
    if (!chosen.acquire(values[0], values[3], values[5], values[4])) return nullptr;
    const Py_ssize_t n = chosen.streams.extent(0);
    Buffer& observations = chosen.observations;
    Buffer& actions = chosen.actions;
    // Observations come in one of two layouts, compact bytes or a float array of 64 by kChannels
    // per game; the element type of the buffer taken tells which.
    if (!observations.acquire(values[1], {"argument 'observations'", kUInt8, false, 2, {n, kCompactBytes, 0}},
                              {"argument 'observations'", kFloat32 | kFloat16, false, 3, {n, 64, kChannels}}) ||
        !actions.acquire(values[2], {"argument 'legal_actions'", kInt32 | kInt16, false, 2, {n, kAnyExtent, 0}}))
        return nullptr;
    batch::BotRows& rows = chosen.rows;
    if (observations.element() == kUInt8)
        rows.compact = static_cast<const std::uint8_t*>(observations.data());
    else
        rows.observations = observations.data(), rows.halves = observations.element() == kFloat16;
    rows.actions = actions.data();
    rows.actions16 = actions.element() == kInt16;
    // Must be set before run(), whose row check uses it: with 40 columns, a count of 41 is
    // refused.
    rows.width = std::size_t(actions.extent(1));
    return chosen.run(values[4], batch::choose_greedy);
}

using quelmora_batch_docstrings::doc;

}  // namespace

// as_method() casts away a function's type, so the compiler cannot notice a flag here that does
// not fit its parameters.
PyMethodDef bot_functions[] = {
    {"seed_bot_streams", as_method<seed_streams>(), kFastCall, doc("seed_bot_streams")},
    {"choose_random", as_method<choose_random>(), kFastCall, doc("choose_random")},
    {"choose_greedy", as_method<choose_greedy>(), kFastCall, doc("choose_greedy")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace quelmora::binding
