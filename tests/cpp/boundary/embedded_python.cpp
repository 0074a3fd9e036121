/*
 * Runs one interpreter for the whole test program and turns each guarded_call into a CallOutcome.
 * call_guarded lays out the arguments, and outcome_of then takes the result and the pending
 * exception, so an error does not linger into the next call.
 */
#include "boundary/embedded_python.h"

#include <gtest/gtest.h>

namespace domainsuffix::testing {
namespace {

class EmbeddedPython : public ::testing::Environment {
public:
    void SetUp() override { Py_InitializeEx(0); }
    void TearDown() override { ASSERT_EQ(Py_FinalizeEx(), 0); }
};

// Registered during static initialization, before the tests run; googletest takes ownership of the
// object and deletes it.
[[maybe_unused]] ::testing::Environment *const EMBEDDED_PYTHON =
    ::testing::AddGlobalTestEnvironment(new EmbeddedPython);

} // namespace

CallOutcome outcome_of(PyObject *result)
{
    CallOutcome outcome;
    outcome.result.reset(result);
    outcome.exception.reset(take_raised_exception());
    return outcome;
}

CallOutcome call_guarded(const ParameterSpec &spec, QueryOperation query, const SuffixTable &table,
                         const std::vector<PyObject *> &positional,
                         const std::vector<Keyword> &keywords)
{
    std::vector<PyObject *> vector = positional;
    OwnedRef kwnames;
    if (!keywords.empty()) {
        kwnames.reset(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
        for (std::size_t i = 0; i < keywords.size(); ++i) {
            // PyTuple_SET_ITEM steals a reference and the name is only borrowed, hence the new
            // one.
            PyTuple_SET_ITEM(kwnames.get(), static_cast<Py_ssize_t>(i),
                             Py_NewRef(keywords[i].name));
            vector.push_back(keywords[i].value);
        }
    }
    // The count covers positionals alone: one positional and two keywords give three vector
    // entries, a count of 1 and two names. Without keywords, kwnames stays null.
    PyObject *result = guarded_call(spec, query, table, vector.data(),
                                    static_cast<Py_ssize_t>(positional.size()), kwnames.get());
    return outcome_of(result);
}

std::string text_of(PyObject *object)
{
    OwnedRef text(PyObject_Str(object));
    if (!text) {
        // Left pending, this error would be taken for the next call's exception.
        PyErr_Clear();
        return "<str() failed>";
    }
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (bytes == nullptr) {
        PyErr_Clear();
        return "<no UTF-8 form>";
    }
    return std::string(bytes, static_cast<std::size_t>(size));
}

std::string type_name_of(PyObject *object)
{
    OwnedRef name(PyType_GetQualName(Py_TYPE(object)));
    return name ? text_of(name.get()) : "<no type name>";
}

} // namespace domainsuffix::testing
