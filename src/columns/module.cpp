// The extension module _columns: the six queries over Arrow string columns,
// answered without the interpreter lock on as many threads as asked for.
// domainsuffix.arrow turns its users' columns into capsules and back.
#include <array>
#include <climits>

#include "columns/answer_export.h"
#include "columns/column_job.h"
#include "columns/column_source.h"
#include "columns/cpu_count.h"
#include "lib/call.h"
#include "lib/internal_failure.h"
#include "lib/lookup_table.h"
#include "lib/pyref.h"
#include "lib/suffixes.h"

namespace domainsuffix {
namespace {

// Kept in memory that belongs to the module object, not in globals, so each module object has its
// own exporter types. The interpreter zeroes it before module_exec runs, so a type not yet made is
// null.
struct ModuleState {
    ExporterTypes types;
};

ModuleState &state_of(PyObject *module) noexcept
{
    return *static_cast<ModuleState *>(PyModule_GetState(module));
}

// Between blocks the calling thread takes the lock back just long enough to
// run pending signal handlers, so that Ctrl-C stops a long column.
struct LockRelease {
    PyThreadState *saved = nullptr;
};

// Runs on the calling thread with the lock released, and returns with it released again. On false
// a Python exception is already set in the thread state, which is why raise_job_failure adds
// nothing for an interrupted job.
bool no_pending_signal(void *context) noexcept
{
    auto *lock = static_cast<LockRelease *>(context);
    PyEval_RestoreThread(lock->saved);
    const bool go_on = PyErr_CheckSignals() == 0;
    // Saved again even when a handler raised, because answer() restores from this same field once
    // the job returns.
    lock->saved = PyEval_SaveThread();
    return go_on;
}

// Needs the interpreter lock, since it sets a Python exception. Rows are reported as the job
// counts them, without adding 1.
void raise_job_failure(const JobOutcome &outcome) noexcept
{
    // %lld reads a long long, which need not be the same type as the row's own integer type.
    const auto row = static_cast<long long>(outcome.row);
    switch (outcome.failure) {
    case JobFailure::none:
        break;
    case JobFailure::malformed_row:
        PyErr_Format(PyExc_ValueError,
                     "malformed Arrow column: the offsets or view of row %lld break its layout",
                     row);
        break;
    case JobFailure::not_utf8:
        PyErr_Format(PyExc_ValueError, "row %lld of the column is not valid UTF-8", row);
        break;
    case JobFailure::out_of_memory:
        PyErr_NoMemory();
        break;
    case JobFailure::fault:
        raise_internal_failure(outcome.fault);
        break;
    case JobFailure::offsets_overflow: // answered again wide, never the outcome
        raise_internal_failure(make_fault("text offsets overflowed a wide column"));
        break;
    case JobFailure::interrupted:
        break; // the signal handler's exception is set
    }
}

// Any integer (__index__) of at least 1; past the cap, however large, is the cap.
bool convert_threads(PyObject *object, unsigned &threads) noexcept
{
    // The cap only lowers a request: 5000 becomes 1024 without an error, while 0 and -3 are
    // refused.
    constexpr long MOST_THREADS = 1024;
    // bool is a subclass of int and would pass the index check, so True is turned away first.
    // Floats and strings have no __index__ and get the same TypeError.
    if (PyBool_Check(object) || !PyIndex_Check(object)) {
        PyErr_Format(PyExc_TypeError, "threads must be an integer of at least 1, not %.200s",
                     Py_TYPE(object)->tp_name);
        return false;
    }
    OwnedRef index(PyNumber_Index(object));
    if (!index) {
        return false;
    }
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
    // -1 is ambiguous here: it may be the real value, an error, or the filler returned along with
    // a nonzero overflow. Only an exception with no overflow is an error; a real -1 goes on to the
    // range check.
    if (value == -1 && overflow == 0 && PyErr_Occurred() != nullptr) {
        return false;
    }
    if (overflow < 0 || (overflow == 0 && value < 1)) {
        PyErr_SetString(PyExc_ValueError, "threads must be an integer of at least 1");
        return false;
    }
    // Overflow is tested before the value, which is -1 for a number too large for long: 10**30
    // gives overflow 1 and becomes 1024, and -10**30 gives overflow -1 and was refused above.
    threads = overflow > 0 || value > MOST_THREADS ? static_cast<unsigned>(MOST_THREADS)
                                                   : static_cast<unsigned>(value);
    return true;
}

// Expects five arguments, args[0] to args[4]. The switches are written only after all five
// convert, so a failure leaves them as they were.
bool convert_switches(PyObject *const *args, ColumnSwitches &switches) noexcept
{
    QueryArguments arguments;
    // The order is that of the positional arguments of answer(): depth is its args[2] and url its
    // args[6]. Reordering this list would silently swap switches.
    constexpr Parameter NAMES[] = {Parameter::depth, Parameter::accept_unknown,
                                   Parameter::icann_only, Parameter::keep_case, Parameter::url};
    for (int i = 0; i < 5; ++i) {
        if (!convert_argument(NAMES[i], args[i], arguments)) {
            return false;
        }
    }
    switches.depth = arguments.depth;
    switches.accept_unknown = arguments.accept_unknown;
    switches.icann_only = arguments.icann_only;
    switches.keep_case = arguments.keep_case;
    switches.url = arguments.url;
    return true;
}

// answer(query, capsules, depth, accept_unknown, icann_only, keep_case, url, threads[, suffixes[,
// views]]): no suffixes is the built-in table.
PyObject *answer(PyObject *module, PyObject *const *args, Py_ssize_t nargs) noexcept
{
    if (nargs < 8 || nargs > 10) {
        PyErr_Format(PyExc_TypeError, "answer() takes 8 to 10 arguments (%zd given)", nargs);
        return nullptr;
    }
    // Truth testing can run Python code and raise, which gives -1, so the result stays an int
    // until that has been checked.
    const int views = nargs == 10 ? PyObject_IsTrue(args[9]) : 0;
    if (views < 0) {
        return nullptr;
    }
    const long query = PyLong_AsLong(args[0]);
    // PyLong_AsLong gives -1 both for a failure and for a real -1. An exception it has set is
    // kept; otherwise the number is merely out of range.
    if (query < 0 || query >= static_cast<long>(COLUMN_QUERY_COUNT)) {
        if (PyErr_Occurred() == nullptr) {
            PyErr_SetString(PyExc_ValueError, "no such query");
        }
        return nullptr;
    }
    ColumnSwitches switches;
    unsigned threads = 1;
    // Held until the job is done: the threads read the list without the lock.
    SuffixesTable suffixes;
    if (!convert_switches(args + 2, switches) || !convert_threads(args[7], threads) ||
        !read_suffixes(nargs > 8 ? args[8] : nullptr, suffixes)) {
        return nullptr;
    }
    switches.table = suffixes.table;
    switches.views = views != 0;
    // Borrows the capsules in args[1], which the caller keeps alive during the call. Declared
    // outside the unlocked stretch, so its destructor runs with the lock held again.
    ColumnSource source;
    if (!source.read(args[1])) {
        return nullptr;
    }
    const ColumnType &type = source.type();
    JobOutcome outcome;
    LockRelease lock;
    // From here to PyEval_RestoreThread no Python object may be touched, except inside
    // no_pending_signal, which takes the lock back first. Arguments are converted and capsules
    // read before this point for that reason.
    lock.saved = PyEval_SaveThread();
    AnswerColumn *column =
        answer_chunks(static_cast<ColumnQuery>(query), switches, type.layout, source.chunks(),
                      source.chunk_count(), type.layout == StringLayout::offsets64, threads,
                      InterruptCheck{no_pending_signal, &lock}, outcome);
    PyEval_RestoreThread(lock.saved);
    if (column == nullptr) {
        raise_job_failure(outcome);
        return nullptr;
    }
    // A column that already holds views is left alone. When the conversion fails the column has
    // not yet reached an exporter, so it must be released here.
    if (views != 0 && !column->views && !add_views(*column)) {
        release(column);
        return PyErr_NoMemory();
    }
    // The answer goes back the way the column came in: a stream capsule gets the stream exporter,
    // a schema and array pair the array exporter.
    const ExporterTypes &types = state_of(module).types;
    return new_exporter(source.from_stream() ? types.stream : types.array, column);
}

// cpu_count(unknown=1): the CPUs this process may run on, or `unknown`
// (any object, returned as it is) when they cannot be read.
PyObject *cpu_count(PyObject *, PyObject *const *args, Py_ssize_t nargs) noexcept
{
    if (nargs > 1) {
        PyErr_Format(PyExc_TypeError, "cpu_count() takes at most 1 argument (%zd given)", nargs);
        return nullptr;
    }
    const unsigned count = allowed_cpu_count();
    if (count > 0) {
        return PyLong_FromUnsignedLong(count);
    }
    if (nargs == 0) {
        return PyLong_FromLong(1);
    }
    // The arguments are borrowed from the caller, so returning one takes a reference of its own.
    return Py_NewRef(args[0]);
}

// METH_FASTCALL functions take an argument array and a count, which is not the PyCFunction
// signature, hence the casts; the flag tells the interpreter how to call them. The all-null entry
// ends the table.
std::array<PyMethodDef, 3> MODULE_METHODS = {{
    {"answer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(answer)), METH_FASTCALL,
     "answer(query, capsules, depth, accept_unknown, icann_only, keep_case, url, threads, "
     "suffixes=None, views=False, /)\n--\n\n"
     "The answers of query number *query* for the Arrow string column behind *capsules*; with "
     "*views*, text answers as string_view."},
    {"cpu_count", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cpu_count)),
     METH_FASTCALL,
     "cpu_count(unknown=1, /)\n--\n\nThe number of CPUs this process may run on, or *unknown* "
     "when that cannot be read."},
    {nullptr, nullptr, 0, nullptr},
}};

// The execution step of multi-phase initialisation, run for each new module object. The lookup
// table is linked first, so no module finishes importing without it; any failure makes the import
// fail.
int module_exec(PyObject *module) noexcept
{
    if (!link_lookup_table()) {
        return -1;
    }
    ModuleState &state = state_of(module);
    if (!add_exporter_types(module, state.types)) {
        return -1;
    }
    return PyModule_AddIntConstant(module, "BLOCK_ROWS", BLOCK_ROWS);
}

// Reports the references held in the module state, so that the cycle collector can see loops
// running through the exporter types. Each object added to ModuleState needs a line here and in
// module_clear.
int module_traverse(PyObject *module, visitproc visit, void *arg) noexcept
{
    ModuleState &state = state_of(module);
    Py_VISIT(state.types.array);
    Py_VISIT(state.types.stream);
    return 0;
}

// Py_CLEAR nulls each field before dropping its reference, so a second run, from module_free after
// the collector's own call, does nothing.
int module_clear(PyObject *module) noexcept
{
    ModuleState &state = state_of(module);
    Py_CLEAR(state.types.array);
    Py_CLEAR(state.types.stream);
    return 0;
}

void module_free(void *module) noexcept
{
    module_clear(static_cast<PyObject *>(module));
}

// The zero slot ends the list.
std::array<PyModuleDef_Slot, 2> MODULE_SLOTS = {{
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {0, nullptr},
}};

// The definition and the tables it points to are static, as the interpreter keeps using them after
// initialisation returns.
PyModuleDef MODULE_DEF = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_columns",
    .m_doc = "The six queries over Arrow string columns.",
    .m_size = sizeof(ModuleState),
    .m_methods = MODULE_METHODS.data(),
    .m_slots = MODULE_SLOTS.data(),
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

} // namespace
} // namespace domainsuffix

// Returns the definition, not a module: the interpreter creates the module object from it and then
// runs the exec slot.
PyMODINIT_FUNC PyInit__columns(void) noexcept
{
    return PyModuleDef_Init(&domainsuffix::MODULE_DEF);
}
