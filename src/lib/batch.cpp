#include "lib/batch.h"

#include <string_view>

#include "lib/internal_failure.h"
#include "lib/suffixes.h"

namespace domainsuffix {
namespace {

// `Query` answers one item: a QueryOperation, or FixedQuery for one known at
// compile time, which the loops then inline. `Table` gives the table.
template <class Query, class Table> struct Batch {
    const ParameterSpec &spec;
    Query query;
    Table table;
    QueryArguments arguments; // converted once; the domain changes per item
    HostText decoded;         // with url, an item's host where it is written with escapes
    HostReader reader;        // with url, the reading that suits the items' forms
};

struct GivenTable {
    const SuffixTable &table;
    const SuffixTable &get() const noexcept { return table; }
};

template <QueryOperation query> struct FixedQuery {
    Answer operator()(const SuffixTable &table, const QueryArguments &arguments) const noexcept
    {
        return query(table, arguments);
    }
};

// How many items ahead the loop over a list asks for the strs it will read.
constexpr Py_ssize_t PREFETCH_DISTANCE = 8;

// False with the signal handler's exception set.
bool handle_signals(Py_ssize_t index) noexcept
{
    return index == 0 || static_cast<std::size_t>(index) % SIGNAL_CHECK_INTERVAL != 0 ||
           PyErr_CheckSignals() == 0;
}

// The domain's "'int' object is not an instance of 'str'" gains the function
// and the item: "{name}() item {index}: 'int' object ...".
void name_item_in_type_error(const ParameterSpec &spec, Py_ssize_t index) noexcept
{
    OwnedRef exception(take_raised_exception());
    if (!exception ||
        Py_TYPE(exception.get()) != reinterpret_cast<PyTypeObject *>(PyExc_TypeError)) {
        restore_raised_exception(exception.release()); // an internal failure stands as it is
        return;
    }
    OwnedRef message(PyObject_Str(exception.get()));
    OwnedRef restated(message ? PyUnicode_FromFormat("%s() item %zd: %U", spec.function_name, index,
                                                     message.get())
                              : nullptr);
    if (!restated) {
        raise_creation_failure();
        return;
    }
    PyErr_SetObject(PyExc_TypeError, restated.get());
}

// The failure of an item that is no str, or has no UTF-8 form, names its index.
void note_item_failure(const ParameterSpec &spec, PyObject *item, Py_ssize_t index) noexcept
{
    if (!PyUnicode_Check(item)) {
        name_item_in_type_error(spec, index);
    }
    note_raised("while processing domains[%zd]", index);
}

// A compact ASCII str, nearly every domain, is its own UTF-8 text: read in
// place here as convert_domain would, without the call. Any other item takes
// convert_domain's road.
bool borrow_domain(PyObject *item, std::string_view &domain) noexcept
{
    if (PyUnicode_Check(item) && PyUnicode_IS_COMPACT_ASCII(item)) {
        domain = std::string_view(static_cast<const char *>(PyUnicode_DATA(item)),
                                  static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
        return true;
    }
    return convert_domain(item, domain);
}

// One item's answer: a new reference, or null with the exception set. Inline,
// so that the loops over the items make no call of their own per item.
template <class Query, class Table>
inline PyObject *answer_item(Batch<Query, Table> &batch, PyObject *item, Py_ssize_t index) noexcept
{
    if (!borrow_domain(item, batch.arguments.domain)) {
        note_item_failure(batch.spec, item, index);
        return nullptr;
    }
    hold_source(batch.arguments, item);
    if (batch.arguments.url && !reduce_to_host(batch.arguments, batch.decoded, batch.reader)) {
        note_raised("while processing domains[%zd]", index);
        return nullptr;
    }
    Answer answer = batch.query(batch.table.get(), batch.arguments);
    if (answer.object != nullptr && !answer.fault) [[likely]] {
        return answer.object; // the usual answer, without take_answer's copy of the record
    }
    return take_answer(answer);
}

// An exact list or tuple, read in place into a list made at its full size.
template <class Query, class Table>
[[gnu::flatten]] PyObject *answer_sequence(Batch<Query, Table> &batch, PyObject *sequence) noexcept
{
    OwnedRef held = OwnedRef::share(sequence);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    OwnedRef answers(PyList_New(size));
    if (!answers) {
        raise_creation_failure();
        return nullptr;
    }
    // Its empty slots must stay out of reach until all are filled: untracked,
    // the list is not found by gc.get_objects() from a collection's callbacks.
    PyObject_GC_UnTrack(answers.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (!handle_signals(i)) {
            return nullptr;
        }
        // Python code can run here after all (signal handlers; finalizers and
        // gc callbacks of a collection that privateparts' tuples start), and
        // change the list: its size is read again and each item is held.
        if (PySequence_Fast_GET_SIZE(sequence) != size) {
            PyErr_Format(PyExc_RuntimeError, "%s() domains changed size during the call",
                         batch.spec.function_name);
            return nullptr;
        }
        OwnedRef item = OwnedRef::share(PySequence_Fast_GET_ITEM(sequence, i));
        // Strs a few items on are on their way in while this one is answered,
        // header and text: in a list made item by item they lie scattered,
        // and a URL's authority runs on past the header's line. Hints only,
        // so an item changed meanwhile costs nothing.
        if (i + PREFETCH_DISTANCE < size) {
            const auto *ahead = reinterpret_cast<const char *>(
                PySequence_Fast_GET_ITEM(sequence, i + PREFETCH_DISTANCE));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            if (batch.arguments.url) {
                __builtin_prefetch(ahead + 128);
            }
        }
        PyObject *answer = answer_item(batch, item.get(), i);
        if (answer == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(answers.get(), i, answer);
    }
    PyObject_GC_Track(answers.get());
    return answers.release();
}

// Any other iterable, item by item; errors from the iterator pass on as they
// are.
template <class Query, class Table>
[[gnu::flatten]] PyObject *answer_iterator(Batch<Query, Table> &batch, PyObject *iterator) noexcept
{
    OwnedRef answers(PyList_New(0));
    if (!answers) {
        raise_creation_failure();
        return nullptr;
    }
    for (Py_ssize_t i = 0;; ++i) {
        if (!handle_signals(i)) {
            return nullptr;
        }
        OwnedRef item(PyIter_Next(iterator));
        if (!item) {
            if (PyErr_Occurred() != nullptr) {
                return nullptr;
            }
            return answers.release();
        }
        OwnedRef answer(answer_item(batch, item.get(), i));
        if (!answer) {
            return nullptr;
        }
        if (PyList_Append(answers.get(), answer.get()) < 0) {
            raise_creation_failure();
            return nullptr;
        }
    }
}

// Everything but the loop: binding, `domains` (converted first, as `domain`
// is in the scalar functions) and the switches. False with the exception set.
[[gnu::noinline]] bool start_batch(const ParameterSpec &spec, PyObject *const *args,
                                   Py_ssize_t nargs, PyObject *kwnames, PyObject *&domains,
                                   OwnedRef &iterator, QueryArguments &arguments) noexcept
{
    if (spec.positional_names.empty() || spec.positional_names[0] != Parameter::domains) {
        raise_internal_failure(make_fault("a batch function's first parameter is not 'domains'"));
        return false;
    }
    ParameterSlots slots{};
    if (!bind_arguments(spec, args, nargs, kwnames, slots)) {
        return false;
    }
    domains = slots[0];
    if (domains == nullptr) {
        raise_internal_failure(make_fault("a required argument is unbound after binding"));
        return false;
    }
    if (!PyList_CheckExact(domains) && !PyTuple_CheckExact(domains)) {
        if (PyUnicode_Check(domains)) {
            // Its characters are never the domains that were meant.
            PyErr_Format(PyExc_TypeError, "%s() takes an iterable of domains, not a str",
                         spec.function_name);
            note_argument(Parameter::domains);
            return false;
        }
        iterator.reset(PyObject_GetIter(domains));
        if (!iterator) {
            note_argument(Parameter::domains);
            return false;
        }
    }
    return convert_arguments(spec, slots, arguments);
}

template <class Query>
PyObject *run_batch(const ParameterSpec &spec, Query query, const SuffixTable &table,
                    PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    PyObject *domains = nullptr;
    OwnedRef iterator; // null: `domains` is read in place
    QueryArguments arguments;
    if (!start_batch(spec, args, nargs, kwnames, domains, iterator, arguments)) {
        return nullptr;
    }
    // A list given by `suffixes` is held until the last answer.
    SuffixesTable suffixes;
    if (arguments.suffixes != nullptr && !read_suffixes(arguments.suffixes, suffixes)) {
        return nullptr;
    }
    Batch<Query, GivenTable> batch{spec, query,
                                   GivenTable{suffixes.table != nullptr ? *suffixes.table : table},
                                   arguments, HostText{}, HostReader{}};
    return iterator ? answer_iterator(batch, iterator.get()) : answer_sequence(batch, domains);
}

} // namespace

PyObject *guarded_batch_call(const ParameterSpec &spec, QueryOperation query,
                             const SuffixTable &table, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) noexcept
{
    return run_batch(spec, query, table, args, nargs, kwnames);
}

template <QueryOperation query>
PyObject *guarded_batch_call(const ParameterSpec &spec, const SuffixTable &table,
                             PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    return run_batch(spec, FixedQuery<query>{}, table, args, nargs, kwnames);
}

template PyObject *guarded_batch_call<query_publicsuffix>(
    const ParameterSpec &, const SuffixTable &, PyObject *const *, Py_ssize_t, PyObject *) noexcept;
template PyObject *guarded_batch_call<query_privatesuffix>(
    const ParameterSpec &, const SuffixTable &, PyObject *const *, Py_ssize_t, PyObject *) noexcept;
template PyObject *guarded_batch_call<query_is_public>(
    const ParameterSpec &, const SuffixTable &, PyObject *const *, Py_ssize_t, PyObject *) noexcept;
template PyObject *guarded_batch_call<query_is_private>(
    const ParameterSpec &, const SuffixTable &, PyObject *const *, Py_ssize_t, PyObject *) noexcept;
template PyObject *guarded_batch_call<query_privateparts>(
    const ParameterSpec &, const SuffixTable &, PyObject *const *, Py_ssize_t, PyObject *) noexcept;
template PyObject *guarded_batch_call<query_subdomain>(
    const ParameterSpec &, const SuffixTable &, PyObject *const *, Py_ssize_t, PyObject *) noexcept;

} // namespace domainsuffix
