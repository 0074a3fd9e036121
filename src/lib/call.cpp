#include "lib/call.h"

#include <cstdarg>
#include <cstdio>
#include <optional>

#include "lib/internal_failure.h"
#include "lib/interned.h"

namespace domainsuffix {
namespace {

constexpr std::array<InternedName, PARAMETER_COUNT> PARAMETER_INTERNED = {
    InternedName::domain,     InternedName::depth,     InternedName::accept_unknown,
    InternedName::icann_only, InternedName::keep_case, InternedName::domains,
    InternedName::url,        InternedName::suffixes,
};

// The interned str of a parameter's name, or null when it cannot be made
// (keyword names then match by their bytes alone).
PyObject *interned_parameter(Parameter parameter) noexcept
{
    PyObject *name = interned_name(PARAMETER_INTERNED[static_cast<std::size_t>(parameter)]);
    if (name == nullptr) {
        PyErr_Clear();
    }
    return name;
}

// Raises a TypeError with `message`, a new reference or null when the
// interpreter could not make it.
void raise_type_error(PyObject *message, SourcePlace where = SourcePlace::current()) noexcept
{
    OwnedRef text(message);
    if (!text) {
        raise_creation_failure(where);
        return;
    }
    PyErr_SetObject(PyExc_TypeError, text.get());
}

// `text` as a message can show it: a lone surrogate becomes one U+FFFD for
// each byte of its surrogate-pass UTF-8 form. A new reference, or null.
PyObject *displayable(PyObject *text) noexcept
{
    if (PyUnicode_AsUTF8AndSize(text, nullptr) != nullptr) {
        return Py_NewRef(text);
    }
    PyErr_Clear();
    OwnedRef bytes(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!bytes) {
        return nullptr;
    }
    return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()),
                                "replace");
}

PyObject *type_name_for_message(PyTypeObject *type) noexcept
{
    OwnedRef name(PyType_GetQualName(type));
    if (!name) {
        PyErr_Clear();
        return PyUnicode_FromString("<failed to extract type name>");
    }
    return displayable(name.get());
}

void raise_wrong_type(PyObject *object, const char *expected) noexcept
{
    if (object == Py_None) {
        raise_type_error(PyUnicode_FromFormat("'None' is not an instance of '%s'", expected));
        return;
    }
    raise_not_instance(Py_TYPE(object), expected);
}

// The slot a keyword fills: keyword-only parameters are looked at first, then
// the positional ones. Names from Python code are interned, so a pointer
// compare settles nearly every call before any bytes are compared.
std::optional<std::size_t> find_keyword_slot(const ParameterSpec &spec, PyObject *key) noexcept
{
    const std::size_t positional = spec.positional_names.size();
    for (std::size_t i = 0; i < spec.keyword_only.size(); ++i) {
        if (key == interned_parameter(spec.keyword_only[i])) {
            return positional + i;
        }
    }
    for (std::size_t i = 0; i < positional; ++i) {
        if (key == interned_parameter(spec.positional_names[i])) {
            return i;
        }
    }
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(key, &size);
    if (bytes == nullptr) { // not a str, or a lone surrogate: names no parameter
        PyErr_Clear();
        return std::nullopt;
    }
    std::string_view name(bytes, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < spec.keyword_only.size(); ++i) {
        if (name == parameter_name(spec.keyword_only[i])) {
            return positional + i;
        }
    }
    for (std::size_t i = 0; i < positional; ++i) {
        if (name == parameter_name(spec.positional_names[i])) {
            return i;
        }
    }
    return std::nullopt;
}

void raise_unexpected_keyword(const ParameterSpec &spec, PyObject *key) noexcept
{
    OwnedRef text(PyObject_Str(key));
    OwnedRef shown(text ? displayable(text.get()) : nullptr);
    if (!shown) {
        raise_creation_failure();
        return;
    }
    raise_type_error(PyUnicode_FromFormat("%s() got an unexpected keyword argument '%U'",
                                          spec.function_name, shown.get()));
}

// "'domain'", "'domain' and 'depth'", "'a', 'b' and 'c'".
bool write_name_list(std::span<const Parameter> names, std::span<char> out) noexcept
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const char *separator = i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
        int written = std::snprintf(out.data() + used, out.size() - used, "%s'%s'", separator,
                                    parameter_name(names[i]));
        if (written < 0 || static_cast<std::size_t>(written) >= out.size() - used) {
            return false;
        }
        used += static_cast<std::size_t>(written);
    }
    return true;
}

void raise_missing(const ParameterSpec &spec, std::span<const Parameter> missing) noexcept
{
    std::array<char, 128> list{};
    if (!write_name_list(missing, list)) {
        raise_internal_failure(make_fault("missing-argument list does not fit its buffer"));
        return;
    }
    raise_type_error(PyUnicode_FromFormat("%s() missing %zu required positional argument%s: %s",
                                          spec.function_name, missing.size(),
                                          missing.size() == 1 ? "" : "s", list.data()));
}

// The numpy boolean scalar types, known by module and name so that numpy need
// not be imported ("bool_" before numpy 2, "bool" since). Errors while
// looking count as "not numpy".
bool is_numpy_bool_type(PyTypeObject *type) noexcept
{
    PyObject *module_key = interned_name(InternedName::module);
    if (module_key == nullptr) {
        PyErr_Clear();
        return false;
    }
    OwnedRef module(PyObject_GetAttr(reinterpret_cast<PyObject *>(type), module_key));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) ||
        PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
        return false;
    }
    OwnedRef name(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(name.get()) &&
           (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
            PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

bool convert_numpy_bool(PyObject *object, bool &value) noexcept
{
    PyTypeObject *type = Py_TYPE(object);
    inquiry truth = type->tp_as_number != nullptr ? type->tp_as_number->nb_bool : nullptr;
    if (truth == nullptr) {
        raise_type_error(PyUnicode_FromFormat(
            "object of type '%S' does not define a '__bool__' conversion", type));
        return false;
    }
    int result = truth(object);
    if (result == 0 || result == 1) {
        value = result == 1;
        return true;
    }
    if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_SystemError, "__bool__ of a numpy boolean failed without an error");
    }
    return false;
}

// The usual call: every positional argument, and keywords (if any) that are
// the interned names of distinct keyword-only parameters, compared by pointer
// alone. False for any other shape, which bind_arguments then binds or
// refuses with its message; `slots` may hold a part of the call then.
bool bind_usual_call(const ParameterSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kwnames, ParameterSlots &slots) noexcept
{
    const std::size_t positional = spec.positional_names.size();
    const std::span<const Parameter> keyword_only = spec.keyword_only;
    if (nargs < 0 || static_cast<std::size_t>(nargs) != positional ||
        positional + keyword_only.size() > slots.size()) {
        return false;
    }
    for (std::size_t i = 0; i < positional; ++i) {
        slots[i] = args[i];
    }
    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t i = 0;
        // A name not made yet is null and matches no key.
        while (i < keyword_only.size() &&
               key != interned_names[static_cast<std::size_t>(
                          PARAMETER_INTERNED[static_cast<std::size_t>(keyword_only[i])])]) {
            ++i;
        }
        if (i == keyword_only.size() || slots[positional + i] != nullptr) {
            return false;
        }
        slots[positional + i] = args[nargs + k];
    }
    return true;
}

// The field a keyword-only switch sets, or null for a parameter that is not
// a switch.
bool *switch_field(Parameter parameter, QueryArguments &arguments) noexcept
{
    switch (parameter) {
    case Parameter::accept_unknown:
        return &arguments.accept_unknown;
    case Parameter::icann_only:
        return &arguments.icann_only;
    case Parameter::keep_case:
        return &arguments.keep_case;
    case Parameter::url:
        return &arguments.url;
    case Parameter::domain:
    case Parameter::depth:
    case Parameter::domains:
    case Parameter::suffixes:
        break;
    }
    return nullptr;
}

} // namespace

bool convert_argument(Parameter parameter, PyObject *value, QueryArguments &arguments) noexcept
{
    bool converted = false;
    switch (parameter) {
    case Parameter::domains: // read item by item by the batch functions
        return true;
    case Parameter::suffixes: // read by the caller, which holds it
        arguments.suffixes = value;
        return true;
    case Parameter::domain:
    case Parameter::depth:
        if (value == nullptr) { // binding leaves no required slot empty
            raise_internal_failure(make_fault("a required argument is unbound after binding"));
            return false;
        }
        if (parameter == Parameter::domain) {
            converted = convert_domain(value, arguments.domain);
            if (converted) {
                hold_source(arguments, value);
            }
        } else {
            converted = convert_depth(value, arguments.depth);
        }
        break;
    case Parameter::accept_unknown:
        converted = convert_switch(value, DEFAULT_ACCEPT_UNKNOWN, arguments.accept_unknown);
        break;
    case Parameter::icann_only:
        converted = convert_switch(value, DEFAULT_ICANN_ONLY, arguments.icann_only);
        break;
    case Parameter::keep_case:
        converted = convert_switch(value, DEFAULT_KEEP_CASE, arguments.keep_case);
        break;
    case Parameter::url:
        converted = convert_switch(value, DEFAULT_URL, arguments.url);
        break;
    }
    if (!converted) {
        note_argument(parameter);
    }
    return converted;
}

// True and False cannot fail to convert, so setting the switches in the
// caller's order is setting them in parameter order.
bool set_usual_switches(const ParameterSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames, QueryArguments &arguments) noexcept
{
    const std::span<const Parameter> keyword_only = spec.keyword_only;
    if (nargs < 0 || static_cast<std::size_t>(nargs) != spec.positional_names.size() ||
        keyword_only.size() > PARAMETER_COUNT) {
        return false;
    }
    unsigned seen = 0; // a bit per keyword-only parameter
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        PyObject *value = args[nargs + k];
        std::size_t i = 0;
        // A name not made yet is null and matches no key.
        while (i < keyword_only.size() &&
               key != interned_names[static_cast<std::size_t>(
                          PARAMETER_INTERNED[static_cast<std::size_t>(keyword_only[i])])]) {
            ++i;
        }
        if (i == keyword_only.size() || (seen & (1u << i)) != 0 ||
            (value != Py_True && value != Py_False)) {
            return false;
        }
        bool *field = switch_field(keyword_only[i], arguments);
        if (field == nullptr) {
            return false;
        }
        *field = value == Py_True;
        seen |= 1u << i;
    }
    return true;
}

void raise_not_instance(PyTypeObject *type, const char *expected) noexcept
{
    OwnedRef name(type_name_for_message(type));
    if (!name) {
        raise_creation_failure();
        return;
    }
    raise_type_error(
        PyUnicode_FromFormat("'%U' object is not an instance of '%s'", name.get(), expected));
}

bool bind_arguments(const ParameterSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, ParameterSlots &slots) noexcept
{
    const std::size_t positional = spec.positional_names.size();
    if (positional + spec.keyword_only.size() > slots.size() || nargs < 0) {
        raise_internal_failure(make_fault("call does not fit the parameter slots"));
        return false;
    }
    if (static_cast<std::size_t>(nargs) > positional) {
        // "arguments" stays plural even for one parameter.
        raise_type_error(
            PyUnicode_FromFormat("%s() takes %zu positional arguments but %zd were given",
                                 spec.function_name, positional, nargs));
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        slots[static_cast<std::size_t>(i)] = args[i];
    }

    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        std::optional<std::size_t> slot = find_keyword_slot(spec, key);
        if (!slot) {
            raise_unexpected_keyword(spec, key);
            return false;
        }
        if (slots[*slot] != nullptr) {
            const Parameter parameter = *slot < positional ? spec.positional_names[*slot]
                                                           : spec.keyword_only[*slot - positional];
            raise_type_error(PyUnicode_FromFormat("%s() got multiple values for argument '%s'",
                                                  spec.function_name, parameter_name(parameter)));
            return false;
        }
        slots[*slot] = args[nargs + k];
    }

    std::array<Parameter, PARAMETER_COUNT> missing{};
    std::size_t missing_count = 0;
    for (std::size_t i = static_cast<std::size_t>(nargs); i < positional; ++i) {
        if (slots[i] == nullptr) {
            missing[missing_count++] = spec.positional_names[i];
        }
    }
    if (missing_count != 0) {
        raise_missing(spec, std::span<const Parameter>(missing.data(), missing_count));
        return false;
    }
    return true;
}

bool convert_domain(PyObject *object, std::string_view &domain) noexcept
{
    if (!PyUnicode_Check(object)) {
        raise_wrong_type(object, "str");
        return false;
    }
    if (PyUnicode_IS_COMPACT_ASCII(object)) {
        // The characters of a compact ASCII str are its UTF-8 form.
        domain = std::string_view(static_cast<const char *>(PyUnicode_DATA(object)),
                                  static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
        return true;
    }
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(object, &size);
    if (bytes == nullptr) { // a lone surrogate: the interpreter's UnicodeEncodeError stands
        return false;
    }
    domain = std::string_view(bytes, static_cast<std::size_t>(size));
    return true;
}

bool convert_switch(PyObject *object_or_empty, bool default_value, bool &value) noexcept
{
    if (object_or_empty == nullptr) {
        value = default_value;
        return true;
    }
    if (object_or_empty == Py_True || object_or_empty == Py_False) {
        value = object_or_empty == Py_True;
        return true;
    }
    if (is_numpy_bool_type(Py_TYPE(object_or_empty))) {
        return convert_numpy_bool(object_or_empty, value);
    }
    raise_wrong_type(object_or_empty, "bool");
    return false;
}

bool convert_depth(PyObject *object, std::uint64_t &depth) noexcept
{
    OwnedRef index;
    PyObject *integer = object;
    if (!PyLong_Check(object)) {
        index.reset(PyNumber_Index(object));
        if (!index) {
            return false;
        }
        integer = index.get();
    }
    unsigned long long converted = PyLong_AsUnsignedLongLong(integer);
    // All ones is also the valid 2^64 - 1; only a set error makes it a failure.
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        return false;
    }
    depth = converted;
    return true;
}

void note_argument(Parameter parameter) noexcept
{
    note_raised("while processing '%s'", parameter_name(parameter));
}

void note_raised(const char *format, ...) noexcept
{
    OwnedRef exception(take_raised_exception());
    if (!exception) {
        return;
    }
    std::va_list values;
    va_start(values, format);
    OwnedRef note(PyUnicode_FromFormatV(format, values));
    va_end(values);
    if (!note) {
        raise_creation_failure();
        // Keep the argument's own exception visible behind the failure.
        OwnedRef failure(take_raised_exception());
        if (failure) {
            PyException_SetContext(failure.get(), exception.release());
        }
        restore_raised_exception(failure.release());
        return;
    }
    PyObject *add_note = interned_name(InternedName::add_note);
    if (add_note != nullptr) {
        OwnedRef added(PyObject_CallMethodOneArg(exception.get(), add_note, note.get()));
    }
    // A note that cannot be added is dropped; the exception goes on unchanged.
    PyErr_Clear();
    restore_raised_exception(exception.release());
}

bool convert_arguments(const ParameterSpec &spec, const ParameterSlots &slots,
                       QueryArguments &arguments) noexcept
{
    std::size_t slot = 0;
    for (Parameter parameter : spec.positional_names) {
        if (!convert_argument(parameter, slots[slot++], arguments)) {
            return false;
        }
    }
    for (Parameter parameter : spec.keyword_only) {
        PyObject *value = slots[slot++];
        if (value != nullptr && !convert_argument(parameter, value, arguments)) {
            return false;
        }
    }
    return true;
}

PyObject *take_answer(Answer answer) noexcept
{
    if (answer.fault) {
        Py_XDECREF(answer.object);
        raise_internal_failure(answer.fault);
        return nullptr;
    }
    if (answer.object == nullptr && PyErr_Occurred() == nullptr) {
        raise_internal_failure(make_fault("query gave neither an answer nor an exception"));
    }
    return answer.object;
}

bool convert_call(const ParameterSpec &spec, PyObject *const *args, Py_ssize_t nargs,
                  PyObject *kwnames, QueryArguments &arguments) noexcept
{
    ParameterSlots slots{};
    if (!bind_usual_call(spec, args, nargs, kwnames, slots)) {
        slots = {};
        if (!bind_arguments(spec, args, nargs, kwnames, slots)) {
            return false;
        }
    }
    return convert_arguments(spec, slots, arguments);
}

PyObject *guarded_call(const ParameterSpec &spec, QueryOperation query, const SuffixTable &table,
                       PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    QueryArguments arguments; // the switches start at their defaults
    if (!convert_any_call(spec, args, nargs, kwnames, arguments)) {
        return nullptr;
    }
    return take_answer(query(table, arguments));
}

} // namespace domainsuffix
