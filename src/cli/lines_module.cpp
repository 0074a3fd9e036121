// The extension module _lines: the command line's blocks of input answered
// into output text without the interpreter lock, on as many threads as asked.
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "cli/line_job.h"
#include "cli/line_stream.h"
#include "cli/line_team.h"
#include "columns/cpu_count.h"
#include "lib/internal_failure.h"
#include "lib/lookup_table.h"
#include "lib/pyref.h"
#include "lib/suffixes.h"

namespace domainsuffix {
namespace {

// Texts given back once written, for the blocks still to come: a long input
// then maps and faults in fresh pages for its first blocks only, which
// matters most when many threads would fault at once. Used with the
// interpreter lock held.
struct TextPool {
    // A Pieces holds up to MOST_PIECES texts, so the pool has room for those of two full blocks;
    // give frees whatever comes beyond that.
    static constexpr std::size_t CAPACITY = 2 * MOST_PIECES;
    // A text grown larger than this (a very long line's) goes back to the system.
    static constexpr std::size_t LARGEST_KEPT = 1 << 24;
    // Entries below count belong to the pool. Those at or above it can be stale copies of texts
    // already taken, so they must be neither read nor freed.
    std::array<LineText, CAPACITY> spare{};
    std::size_t count = 0;

    // The text given last goes out first. An empty pool is no failure: the caller gets a blank
    // LineText.
    LineText take() noexcept { return count > 0 ? spare[--count] : LineText{}; }

    // Takes ownership of the caller's text, either to keep its buffer for a later take or to free
    // it.
    void give(LineText &text) noexcept
    {
        // Capacity decides, not size, since the whole buffer would stay in memory. The limit is
        // inclusive: a capacity of exactly 1 << 24 is kept, one more is freed.
        if (count < CAPACITY && text.capacity <= LARGEST_KEPT) {
            text.size = 0;
            text.overran = false;
            spare[count++] = text;
            // The caller's copy is blanked so that the buffer has one owner. ~Pieces calls free on
            // the piece right after giving its text, which would otherwise free a pooled buffer.
            text = LineText{};
        } else {
            text.free();
        }
    }

    // Has to run before the pool's own memory goes, because std::free runs no destructor on a
    // TextPool.
    void free_all() noexcept
    {
        while (count > 0) {
            spare[--count].free();
        }
    }
};

// Python allocates this as m_size zeroed bytes and runs no constructor. Both pointers are
// therefore null until module_exec sets them, and the cleanup functions can run after an exec that
// failed early.
struct ModuleState {
    PyObject *text_type = nullptr; // owned
    TextPool *pool = nullptr;      // malloc'd with the module
};

ModuleState &state_of(PyObject *module) noexcept
{
    return *static_cast<ModuleState *>(PyModule_GetState(module));
}

// The text of one piece, lent to os.write through the buffer interface
// instead of being copied into a bytes object.
struct AnsweredText {
    // The object header has to stay the first member, since the slot functions reinterpret a
    // PyObject pointer as an AnsweredText pointer.
    PyObject_HEAD
    LineText text;
};

// The 1 marks the view read-only, so a request for a writable buffer fails with an exception. The
// view holds a reference to self, which keeps the text out of the pool until the view is released.
int answered_text_buffer(PyObject *self, Py_buffer *view, int flags) noexcept
{
    const LineText &text = reinterpret_cast<AnsweredText *>(self)->text;
    return PyBuffer_FillInfo(view, self, text.data, static_cast<Py_ssize_t>(text.size), 1, flags);
}

Py_ssize_t answered_text_length(PyObject *self) noexcept
{
    return static_cast<Py_ssize_t>(reinterpret_cast<AnsweredText *>(self)->text.size);
}

// The text goes back to the pool for a later block. The module is reached through the type,
// because a dealloc slot gets no module; once module_free has cleared the pool pointer, the text
// is freed directly.
void answered_text_dealloc(PyObject *self) noexcept
{
    PyTypeObject *type = Py_TYPE(self);
    LineText &text = reinterpret_cast<AnsweredText *>(self)->text;
    auto *state = static_cast<ModuleState *>(PyType_GetModuleState(type));
    if (state != nullptr && state->pool != nullptr) {
        state->pool->give(text);
    } else {
        text.free();
    }
    // An instance of a heap type owns a reference to that type. It is dropped last, since dropping
    // it may destroy the type whose tp_free is called here; type was read earlier because self is
    // gone after this call.
    type->tp_free(self);
    Py_DECREF(type);
}

std::array<PyType_Slot, 4> ANSWERED_TEXT_SLOTS = {{
    {Py_bf_getbuffer, reinterpret_cast<void *>(answered_text_buffer)},
    {Py_sq_length, reinterpret_cast<void *>(answered_text_length)},
    {Py_tp_dealloc, reinterpret_cast<void *>(answered_text_dealloc)},
    {0, nullptr},
}};

// With instantiation disallowed, Python code cannot create an object whose text was never set;
// new_answered_text is where they are made.
PyType_Spec ANSWERED_TEXT_SPEC = {
    .name = "domainsuffix._lines.AnsweredText",
    .basicsize = sizeof(AnsweredText),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = ANSWERED_TEXT_SLOTS.data(),
};

// PyObject_IsTrue gives -1 when an object's truth test raises. The flag is then false, the result
// is false and the exception stays set.
bool convert_flag(PyObject *object, bool &flag) noexcept
{
    const int truth = PyObject_IsTrue(object);
    flag = truth == 1;
    return truth >= 0;
}

// Reads a window of seven arguments: fields, json, depth, accept_unknown, icann_only, keep_case,
// url. answer passes args + 2 and answer_file args + 6, so the order must stay the same in both
// signatures. False means a Python exception is set.
bool convert_options(PyObject *const *args, LineOptions &options) noexcept
{
    PyObject *fields = args[0];
    // The bound is LINE_FIELD_COUNT while the message spells out 10, so a change to the number of
    // fields touches both.
    if (!PyTuple_Check(fields) || PyTuple_GET_SIZE(fields) < 1 ||
        PyTuple_GET_SIZE(fields) > static_cast<Py_ssize_t>(LINE_FIELD_COUNT)) {
        PyErr_SetString(PyExc_ValueError, "fields must be a tuple of 1 to 10 field numbers");
        return false;
    }
    std::array<bool, LINE_FIELD_COUNT> seen{};
    options.field_count = static_cast<std::size_t>(PyTuple_GET_SIZE(fields));
    for (std::size_t i = 0; i < options.field_count; ++i) {
        const long field = PyLong_AsLong(PyTuple_GET_ITEM(fields, static_cast<Py_ssize_t>(i)));
        // The range tests come first so that seen is indexed only within its bounds. For (0, 3, 3)
        // the third entry finds seen[3] already true and is refused.
        if (field < 0 || field >= static_cast<long>(LINE_FIELD_COUNT) ||
            seen[static_cast<std::size_t>(field)]) {
            // A failed conversion also gives -1 and lands here. Its own exception, such as the
            // TypeError for a str, is kept rather than replaced.
            if (PyErr_Occurred() == nullptr) {
                PyErr_SetString(PyExc_ValueError, "no such field, or a field given twice");
            }
            return false;
        }
        seen[static_cast<std::size_t>(field)] = true;
        options.fields[i] = static_cast<LineField>(field);
    }
    options.depth = PyLong_AsUnsignedLongLong(args[2]);
    // All ones is both the error value and a valid depth, so only a pending exception tells them
    // apart: 2**64 - 1 is accepted, while -1 raises OverflowError.
    if (options.depth == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return false;
    }
    // The chain stops at the first failure, so no further object is tested while an exception is
    // pending.
    return convert_flag(args[1], options.json) && convert_flag(args[3], options.accept_unknown) &&
           convert_flag(args[4], options.icann_only) && convert_flag(args[5], options.keep_case) &&
           convert_flag(args[6], options.url);
}

// Zero and negative counts are refused, but a count above MOST_THREADS is quietly lowered to it.
bool convert_threads(PyObject *object, std::size_t &threads) noexcept
{
    const long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred() != nullptr) {
        return false;
    }
    if (value < 1) {
        PyErr_SetString(PyExc_ValueError, "threads must be at least 1");
        return false;
    }
    threads = value > static_cast<long>(MOST_THREADS) ? MOST_THREADS : static_cast<std::size_t>(value);
    return true;
}

// Every piece's text back to the pool, the rest freed; the texts handed
// over to text objects are empty.
struct Pieces {
    std::array<PieceAnswers, MOST_PIECES> at{};
    // Filled by cut_pieces and passed on to answer_pieces, one entry for each piece below count.
    std::array<std::size_t, MOST_PIECES> starts{};
    std::size_t count = 0;
    TextPool *pool = nullptr;

    // Runs on each way out of answer once the pieces exist, error returns included. By then the
    // interpreter lock is held again, as the pool requires.
    ~Pieces()
    {
        for (std::size_t k = 0; k < count; ++k) {
            if (pool != nullptr) {
                pool->give(at[k].text);
            }
            at[k].free();
        }
    }
};

// Moves the text into a new object without copying its bytes. If the object cannot be made, the
// text stays with its piece and ~Pieces deals with it.
PyObject *new_answered_text(PyObject *type, LineText &text) noexcept
{
    auto *object = PyObject_New(AnsweredText, reinterpret_cast<PyTypeObject *>(type));
    if (object == nullptr) {
        return nullptr;
    }
    object->text = text;
    text = LineText{};
    return reinterpret_cast<PyObject *>(object);
}

// The texts, the line count and the bad lines of answered pieces.
PyObject *new_result(PyObject *type, Pieces &pieces) noexcept
{
    OwnedRef texts(PyList_New(0));
    OwnedRef bad(PyList_New(0));
    if (!texts || !bad) {
        return nullptr;
    }
    std::uint64_t lines = 0;
    for (std::size_t k = 0; k < pieces.count; ++k) {
        PieceAnswers &piece = pieces.at[k];
        for (std::size_t i = 0; i < piece.bad_count; ++i) {
            OwnedRef place(Py_BuildValue("(KK)", static_cast<unsigned long long>(lines + piece.bad[i].line),
                                         static_cast<unsigned long long>(piece.bad[i].byte)));
            if (!place || PyList_Append(bad.get(), place.get()) != 0) {
                return nullptr;
            }
        }
        lines += piece.lines;
        // An empty text gets no object, but the piece's lines and bad lines have already been
        // counted above.
        if (piece.text.size == 0) {
            continue;
        }
        OwnedRef text(new_answered_text(type, piece.text));
        if (!text || PyList_Append(texts.get(), text.get()) != 0) {
            return nullptr;
        }
    }
    // The O format takes new references to both lists, so the OwnedRefs can drop their own on
    // return.
    return Py_BuildValue("(OKO)", texts.get(), static_cast<unsigned long long>(lines), bad.get());
}

// answer(data, whole, fields, json, depth, accept_unknown, icann_only, keep_case, url, threads,
//        suffixes)
PyObject *answer(PyObject *module, PyObject *const *args, Py_ssize_t nargs) noexcept
{
    // METH_FASTCALL hands over a bare array, so this check is what makes reading up to args[10]
    // valid.
    if (nargs != 11) {
        PyErr_Format(PyExc_TypeError, "answer() takes 11 arguments (%zd given)", nargs);
        return nullptr;
    }
    bool whole = false;
    LineOptions options;
    std::size_t threads = 1;
    // Held until the block is answered: the threads read the list without the lock.
    SuffixesTable suffixes;
    if (!convert_flag(args[1], whole) || !convert_options(args + 2, options) ||
        !convert_threads(args[9], threads) || !read_suffixes(args[10], suffixes)) {
        return nullptr;
    }
    Py_buffer input;
    // The held buffer keeps the input's memory in place while the lock is released. It is acquired
    // after the conversions, so their early return has nothing to release.
    if (PyObject_GetBuffer(args[0], &input, PyBUF_SIMPLE) != 0) {
        return nullptr;
    }
    const SuffixTable &table = *suffixes.table;
    const std::string_view data(static_cast<const char *>(input.buf),
                                static_cast<std::size_t>(input.len));
    ModuleState &state = state_of(module);
    Pieces pieces;
    pieces.pool = state.pool;
    // The count must not exceed MOST_PIECES, the size of both arrays in Pieces.
    pieces.count = cut_pieces(data, whole, pieces.starts.data());
    // Texts are taken before the lock is released, since the pool has no lock of its own.
    for (std::size_t k = 0; k < pieces.count; ++k) {
        pieces.at[k].text = state.pool->take();
    }
    // From here to PyEval_RestoreThread no Python object may be touched. Failures are noted in
    // each piece and raised afterwards.
    PyThreadState *saved = PyEval_SaveThread();
    answer_pieces(table, options, data, whole, pieces.starts.data(), pieces.count, threads,
                  pieces.at.data());
    PyEval_RestoreThread(saved);
    PyBuffer_Release(&input);
    // The first failed piece in input order decides the exception, and the answers of the other
    // pieces are dropped with it.
    for (std::size_t k = 0; k < pieces.count; ++k) {
        switch (pieces.at[k].failure) {
        case PieceFailure::none:
            continue;
        case PieceFailure::out_of_memory:
            return PyErr_NoMemory();
        case PieceFailure::fault:
            raise_internal_failure(pieces.at[k].fault);
            return nullptr;
        }
    }
    return new_result(state.text_type, pieces);
}

// The hooks of answer_file: the interpreter lock taken back between blocks,
// for pending signals, the progress callable and bad-line reports.
struct FileHooks {
    // The state from the latest PyEval_SaveThread. Each hook restores it and stores a new one
    // before returning.
    PyThreadState *saved = nullptr;
    PyObject *report = nullptr;   // borrowed: report(line, byte)
    PyObject *progress = nullptr; // borrowed: progress(bytes), or None
};

// Has to run on the thread that released the lock, since it restores that thread's state. False
// asks the stream to stop, with the Python exception left pending for answer_file.
bool check_file(void *context, std::uint64_t bytes_read) noexcept
{
    auto *hooks = static_cast<FileHooks *>(context);
    PyEval_RestoreThread(hooks->saved);
    bool go_on = PyErr_CheckSignals() == 0;
    // progress is skipped when a signal handler has raised, so it does not run with an exception
    // pending, and also when no bytes were read.
    if (go_on && bytes_read > 0 && hooks->progress != Py_None) {
        OwnedRef done(PyObject_CallFunction(hooks->progress, "K",
                                            static_cast<unsigned long long>(bytes_read)));
        go_on = static_cast<bool>(done);
    }
    hooks->saved = PyEval_SaveThread();
    return go_on;
}

bool report_file_line(void *context, std::uint64_t line, std::uint64_t byte) noexcept
{
    auto *hooks = static_cast<FileHooks *>(context);
    PyEval_RestoreThread(hooks->saved);
    OwnedRef done(PyObject_CallFunction(hooks->report, "KK", static_cast<unsigned long long>(line),
                                        static_cast<unsigned long long>(byte)));
    hooks->saved = PyEval_SaveThread();
    return static_cast<bool>(done);
}

// Checks the range of the number, not whether the file is open. INT_MAX matters where long is
// wider than int.
bool convert_fd(PyObject *object, int &fd) noexcept
{
    const long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred() != nullptr) {
        return false;
    }
    if (value < 0 || value > INT_MAX) {
        PyErr_SetString(PyExc_ValueError, "a file number must be a non-negative int");
        return false;
    }
    fd = static_cast<int>(value);
    return true;
}

// answer_file(in_fd, read_ahead, out_fd, block_bytes, report, progress, fields, json, depth,
//             accept_unknown, icann_only, keep_case, url, threads, suffixes)
PyObject *answer_file(PyObject *, PyObject *const *args, Py_ssize_t nargs) noexcept
{
    if (nargs != 15) {
        PyErr_Format(PyExc_TypeError, "answer_file() takes 15 arguments (%zd given)", nargs);
        return nullptr;
    }
    int in_fd = -1;
    bool read_ahead = false;
    int out_fd = -1;
    LineOptions options;
    std::size_t threads = 1;
    SuffixesTable suffixes;
    // Arguments 6 to 12 are the window for convert_options; 13 is the threads and 14 the suffixes.
    if (!convert_fd(args[0], in_fd) || !convert_flag(args[1], read_ahead) ||
        !convert_fd(args[2], out_fd) || !convert_options(args + 6, options) ||
        !convert_threads(args[13], threads) || !read_suffixes(args[14], suffixes)) {
        return nullptr;
    }
    const Py_ssize_t block_bytes = PyLong_AsSsize_t(args[3]);
    if (block_bytes == -1 && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    if (block_bytes < 1) {
        PyErr_SetString(PyExc_ValueError, "block_bytes must be at least 1");
        return nullptr;
    }
    // Checked before the stream starts, so that a wrong argument is reported before any input is
    // consumed.
    if (!PyCallable_Check(args[4]) || (args[5] != Py_None && !PyCallable_Check(args[5]))) {
        PyErr_SetString(PyExc_TypeError, "report must be callable, and progress callable or None");
        return nullptr;
    }
    // The stream reaches this object through hooks.context, so it has to outlive the call to
    // answer_stream. The caller's arguments keep the two callables alive.
    FileHooks file_hooks{nullptr, args[4], args[5]};
    StreamHooks hooks;
    hooks.check = check_file;
    hooks.report = report_file_line;
    hooks.context = &file_hooks;
    // Must be set before the stream starts, because the first hook restores it.
    file_hooks.saved = PyEval_SaveThread();
    const StreamResult result =
        answer_stream(*suffixes.table, options, in_fd, read_ahead, out_fd,
                      static_cast<std::size_t>(block_bytes), threads, hooks);
    // Read back from file_hooks, since the hooks may have replaced the state saved above.
    PyEval_RestoreThread(file_hooks.saved);
    switch (result.end) {
    case StreamEnd::stopped:
        // A hook that stopped the stream normally leaves its exception set. This fallback keeps
        // null from being returned without one.
        if (PyErr_Occurred() == nullptr) {
            PyErr_SetString(PyExc_SystemError, "answer_file stopped without an exception");
        }
        return nullptr;
    case StreamEnd::out_of_memory:
        return PyErr_NoMemory();
    case StreamEnd::fault:
        raise_internal_failure(result.fault);
        return nullptr;
    // Failed reads and writes raise nothing here: a read failing with errno 5 gives (lines, 5, 0),
    // so the caller still learns the line count.
    case StreamEnd::done:
    case StreamEnd::read_failed:
    case StreamEnd::write_failed:
        break;
    }
    return Py_BuildValue("(Kii)", static_cast<unsigned long long>(result.lines),
                         result.end == StreamEnd::read_failed ? result.error : 0,
                         result.end == StreamEnd::write_failed ? result.error : 0);
}

// cpu_count(): the CPUs this process may run on, None when they cannot be
// read; the command line's default --threads without loading _columns.
PyObject *cpu_count(PyObject *, PyObject *) noexcept
{
    const unsigned count = allowed_cpu_count();
    if (count == 0) {
        Py_RETURN_NONE;
    }
    return PyLong_FromUnsignedLong(count);
}

// METH_FASTCALL makes Python call the first two with an argument array and a count; the casts
// change the declared type alone.
std::array<PyMethodDef, 4> MODULE_METHODS = {{
    {"answer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(answer)), METH_FASTCALL,
     "answer(data, whole, fields, json, depth, accept_unknown, icann_only, keep_case, url, "
     "threads, suffixes, /)\n--\n\n"
     "The output text of the lines in *data*, in pieces, with their count and the (line, byte) "
     "of each line that is not UTF-8."},
    {"answer_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(answer_file)),
     METH_FASTCALL,
     "answer_file(in_fd, read_ahead, out_fd, block_bytes, report, progress, fields, json, "
     "depth, accept_unknown, icann_only, keep_case, url, threads, suffixes, /)\n--\n\n"
     "Reads *in_fd* to its end and writes the answers of its lines to *out_fd*, with "
     "*read_ahead* (a regular file) reading the next block while one is answered: (lines, the "
     "errno of a failed read or 0, the errno of a failed write or 0). report(line, byte) is "
     "called for each line that is not UTF-8, once the output before its block is written; "
     "progress(bytes), unless None, after each read."},
    {"cpu_count", cpu_count, METH_NOARGS,
     "cpu_count()\n--\n\nThe number of CPUs this process may run on, or None when that cannot "
     "be read."},
    {nullptr, nullptr, 0, nullptr},
}};

// A failure midway cleans up nothing here: whatever the state already holds is left to
// module_clear and module_free.
int module_exec(PyObject *module) noexcept
{
    if (!link_lookup_table()) {
        return -1;
    }
    ModuleState &state = state_of(module);
    // calloc runs no constructor, but a count of zero is already an empty pool.
    state.pool = static_cast<TextPool *>(std::calloc(1, sizeof(TextPool)));
    if (state.pool == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // Creating the type from the module is what lets answered_text_dealloc find the state through
    // PyType_GetModuleState.
    state.text_type = PyType_FromModuleAndSpec(module, &ANSWERED_TEXT_SPEC, nullptr);
    if (state.text_type == nullptr) {
        return -1;
    }
    // Adds a reference of its own, so the one in the state stays owned by the state.
    if (PyModule_AddObjectRef(module, "AnsweredText", state.text_type) != 0) {
        return -1;
    }
    return PyModule_AddIntConstant(module, "MOST_PIECES", static_cast<long>(MOST_PIECES));
}

// The module and its type refer to each other, a cycle the collector can only break if the type is
// visited. The pool holds no Python objects.
int module_traverse(PyObject *module, visitproc visit, void *arg) noexcept
{
    Py_VISIT(state_of(module).text_type);
    return 0;
}

// Leaves the pool in place, because text objects still alive give their buffers back to it.
int module_clear(PyObject *module) noexcept
{
    Py_CLEAR(state_of(module).text_type);
    return 0;
}

void module_free(void *module) noexcept
{
    module_clear(static_cast<PyObject *>(module));
    ModuleState &state = state_of(static_cast<PyObject *>(module));
    if (state.pool != nullptr) {
        state.pool->free_all();
        std::free(state.pool);
        state.pool = nullptr;
    }
}

std::array<PyModuleDef_Slot, 2> MODULE_SLOTS = {{
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {0, nullptr},
}};

// A non-negative m_size gives each module object its own state, so separate interpreters do not
// share a pool.
PyModuleDef MODULE_DEF = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_lines",
    .m_doc = "The command line's lines answered into output text.",
    .m_size = sizeof(ModuleState),
    .m_methods = MODULE_METHODS.data(),
    .m_slots = MODULE_SLOTS.data(),
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

} // namespace
} // namespace domainsuffix

// Returns the definition rather than a module; Python creates the module from it and then runs
// module_exec.
PyMODINIT_FUNC PyInit__lines(void) noexcept
{
    return PyModuleDef_Init(&domainsuffix::MODULE_DEF);
}
