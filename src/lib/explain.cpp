#include "lib/explain.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/internal_failure.h"
#include "lookup/match.h"
#include "lookup/prepare.h"

namespace domainsuffix {
namespace {

constexpr const char *MISSING_DOT = "domain text holds fewer dots than its label count";

// Indexed by RuleKind. The default rule is the walk's "unlisted": the
// top-level label taken as public for want of a rule.
constexpr std::array<const char *, 5> KIND_NAMES = {
    nullptr,     // none
    "rule",      // rule
    "wildcard",  // wildcard
    "exception", // exception
    "default",   // unlisted
};

// The record type, as a new reference so that a reload while it runs cannot
// free it; null with the internal-failure exception set.
OwnedRef explanation_type(ExplanationState &state) noexcept
{
    if (state.type != nullptr) {
        return OwnedRef::share(state.type);
    }
    // Importing _explain hands its class over to the _extras module of this
    // interpreter, normally the one calling; the attribute covers the rest.
    OwnedRef module(PyImport_ImportModule(EXPLANATION_MODULE));
    if (module && state.type == nullptr) {
        OwnedRef type(PyObject_GetAttrString(module.get(), EXPLANATION_NAME));
        if (type) {
            set_explanation_type(state, type.get()); // a TypeError is reported below
        }
    }
    if (state.type == nullptr) {
        if (PyErr_Occurred() != nullptr) {
            PyErr_WriteUnraisable(nullptr);
        }
        raise_internal_failure(make_fault("the Explanation record type cannot be loaded"));
        return OwnedRef();
    }
    return OwnedRef::share(state.type);
}

// A new str, or a new reference to None for no text.
PyObject *new_optional_text(const char *text) noexcept
{
    return text != nullptr ? PyUnicode_FromString(text) : Py_NewRef(Py_None);
}

PyObject *new_optional_text(std::optional<std::string_view> text) noexcept
{
    if (!text) {
        return Py_NewRef(Py_None);
    }
    return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
}

struct Explained {
    std::size_t length = 0;
    std::optional<std::string_view> publicsuffix;
    std::optional<std::string_view> privatesuffix;
    const char *section = nullptr;
    const char *kind = nullptr;
};

Answer new_explanation(ExplanationState &state, const Explained &explained) noexcept
{
    std::array<OwnedRef, 5> fields = {
        OwnedRef(PyLong_FromSize_t(explained.length)),
        OwnedRef(new_optional_text(explained.publicsuffix)),
        OwnedRef(new_optional_text(explained.privatesuffix)),
        OwnedRef(new_optional_text(explained.section)),
        OwnedRef(new_optional_text(explained.kind)),
    };
    std::array<PyObject *, 5> vector{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i]) {
            raise_creation_failure();
            return Answer{};
        }
        vector[i] = fields[i].get();
    }
    const OwnedRef type = explanation_type(state);
    if (!type) {
        return Answer{};
    }
    PyObject *record = PyObject_Vectorcall(type.get(), vector.data(), vector.size(), nullptr);
    if (record == nullptr) {
        raise_creation_failure();
    }
    return Answer{record};
}

} // namespace

bool set_explanation_type(ExplanationState &state, PyObject *type) noexcept
{
    if (!PyType_Check(type)) {
        raise_not_instance(Py_TYPE(type), "type");
        return false;
    }
    Py_XSETREF(state.type, Py_NewRef(type));
    return true;
}

void clear_explanation_state(ExplanationState &state) noexcept
{
    Py_CLEAR(state.type);
}

int traverse_explanation_state(const ExplanationState &state, visitproc visit, void *arg) noexcept
{
    Py_VISIT(state.type);
    return 0;
}

Answer query_explain(ExplanationState &state, const SuffixTable &table,
                     const QueryArguments &arguments) noexcept
{
    PreparedDomain domain;
    switch (prepare_domain(arguments.domain, domain)) {
    case Preparation::ready:
        break;
    case Preparation::invalid:
        return new_explanation(state, Explained{});
    case Preparation::out_of_memory:
        PyErr_NoMemory();
        return Answer{};
    }
    // The same walk as the six functions', so the counts cannot disagree.
    SuffixWalk walk = walk_suffix(table, domain.lowered(), domain.label_count(),
                                  arguments.accept_unknown, arguments.icann_only);
    if (walk.fault) {
        return Answer{nullptr, walk.fault};
    }
    const std::size_t kind = static_cast<std::size_t>(walk.kind);
    if (kind >= KIND_NAMES.size()) {
        return Answer{nullptr, make_fault("the walk reported an unknown rule kind")};
    }

    const std::uint64_t n = domain.label_count();
    const std::uint64_t c = walk.count;
    Explained explained;
    explained.length = walk.count;
    explained.kind = KIND_NAMES[kind];
    const bool listed = walk.kind != RuleKind::none && walk.kind != RuleKind::unlisted;
    if (listed) {
        explained.section = walk.icann ? "icann" : "private";
    }
    if (c > n) {
        return Answer{nullptr, make_fault("public suffix longer than the domain")};
    }
    if (c != 0) {
        explained.publicsuffix = skip_labels(domain.lowered(), n - c);
        if (!explained.publicsuffix) {
            return Answer{nullptr, make_fault(MISSING_DOT)};
        }
    }
    if (c != 0 && c < n) {
        explained.privatesuffix = skip_labels(domain.lowered(), n - c - 1);
        if (!explained.privatesuffix) {
            return Answer{nullptr, make_fault(MISSING_DOT)};
        }
    }
    return new_explanation(state, explained);
}

} // namespace domainsuffix
