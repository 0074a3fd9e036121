// The batch functions and explain() over hand-made tables: a fault at one item
// of a batch fails the whole call with the internal-failure exception and no
// list, and explain() loads its record type from the package, or fails as an
// internal fault when it cannot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boundary/embedded_python.h"
#include "lib/batch.h"
#include "lib/explain.h"
#include "lib/internal_failure.h"
#include "support/tiny_table.h"

namespace domainsuffix::testing {
namespace {

constexpr const char *CHILD_FAULT = "edge child outside SUFFIX_NODES";

// root -> com (rule), root -> uk, whose edge leads to a node that does not
// exist: names under com answer, the first name under uk faults.
TinyTable com_and_broken_uk()
{
    return TinyTable({{0, 2, 0, 0}, {0, 0, RULE | ICANN_RULE, 0}}, {{0, 3, 1}, {3, 5, 7}}, "comuk");
}

// explain() as a QueryOperation, with a state of its own as an _extras
// module has.
Answer explain_here(const SuffixTable &table, const QueryArguments &arguments) noexcept
{
    static ExplanationState state;
    return query_explain(state, table, arguments);
}

OwnedRef new_list(const std::vector<const char *> &texts)
{
    OwnedRef list(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), PyUnicode_FromString(texts[i]));
    }
    return list;
}

enum class Shape { list, tuple, iterator };

// The batch argument in one of the three shapes the functions read.
OwnedRef shaped(const std::vector<const char *> &texts, Shape shape)
{
    OwnedRef list = new_list(texts);
    switch (shape) {
    case Shape::list:
        return list;
    case Shape::tuple:
        return OwnedRef(PyList_AsTuple(list.get()));
    case Shape::iterator:
        return OwnedRef(PyObject_GetIter(list.get()));
    }
    return OwnedRef();
}

const char *shape_name(Shape shape)
{
    switch (shape) {
    case Shape::list:
        return "list";
    case Shape::tuple:
        return "tuple";
    case Shape::iterator:
        return "iterator";
    }
    return "unknown";
}

struct BatchFunction {
    const char *name;
    const ParameterSpec *spec;
    QueryOperation query;
    bool takes_depth;
};

const BatchFunction BATCH_FUNCTIONS[] = {
    {"publicsuffix_many", &PUBLICSUFFIX_MANY_PARAMETERS, query_publicsuffix, false},
    {"privatesuffix_many", &PRIVATESUFFIX_MANY_PARAMETERS, query_privatesuffix, false},
    {"is_public_many", &IS_PUBLIC_MANY_PARAMETERS, query_is_public, false},
    {"is_private_many", &IS_PRIVATE_MANY_PARAMETERS, query_is_private, false},
    {"privateparts_many", &PRIVATEPARTS_MANY_PARAMETERS, query_privateparts, false},
    {"subdomain_many", &SUBDOMAIN_MANY_PARAMETERS, query_subdomain, true},
};

CallOutcome call_batch(const BatchFunction &function, const SuffixTable &table, PyObject *domains)
{
    OwnedRef depth(PyLong_FromLong(0));
    std::vector<PyObject *> arguments = {domains};
    if (function.takes_depth) {
        arguments.push_back(depth.get());
    }
    return outcome_of(guarded_batch_call(*function.spec, function.query, table, arguments.data(),
                                         static_cast<Py_ssize_t>(arguments.size()), nullptr));
}

class BatchFault : public ::testing::TestWithParam<std::tuple<BatchFunction, Shape>> {};

TEST_P(BatchFault, FailsTheWholeCallAndLeavesTheNextOneSound)
{
    const auto &[function, shape] = GetParam();
    TinyTable table = com_and_broken_uk();
    OwnedRef faulting = shaped({"a.com", "b.com", "x.uk", "c.com"}, shape);

    ::testing::internal::CaptureStderr();
    CallOutcome failed = call_batch(function, table.view(), faulting.get());
    std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(failed.result);
    ASSERT_TRUE(failed.exception);
    EXPECT_EQ(reinterpret_cast<PyObject *>(Py_TYPE(failed.exception.get())),
              internal_failure_type());
    EXPECT_EQ(text_of(failed.exception.get()), CHILD_FAULT);
    EXPECT_NE(report.find(CHILD_FAULT), std::string::npos) << report;

    OwnedRef sound = shaped({"a.com", "b.com"}, shape);
    CallOutcome next = call_batch(function, table.view(), sound.get());
    ASSERT_TRUE(next.result) << text_of(next.exception.get());
    ASSERT_TRUE(PyList_CheckExact(next.result.get()));
    EXPECT_EQ(PyList_GET_SIZE(next.result.get()), 2);
}

INSTANTIATE_TEST_SUITE_P(EveryFunctionAndShape, BatchFault,
                         ::testing::Combine(::testing::ValuesIn(BATCH_FUNCTIONS),
                                            ::testing::Values(Shape::list, Shape::tuple,
                                                              Shape::iterator)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    shape_name(std::get<1>(info.param));
                         });

TEST(Explain, TableFaultIsAnInternalFailure)
{
    TinyTable table = com_and_broken_uk();
    OwnedRef domain(PyUnicode_FromString("x.uk"));

    ::testing::internal::CaptureStderr();
    CallOutcome failed =
        call_guarded(EXPLAIN_PARAMETERS, explain_here, table.view(), {domain.get()});
    std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(failed.result);
    ASSERT_TRUE(failed.exception);
    EXPECT_EQ(text_of(failed.exception.get()), CHILD_FAULT);
    EXPECT_NE(report.find(CHILD_FAULT), std::string::npos) << report;
}

// One test, because the record type is kept once it has been loaded.
TEST(Explain, LoadsItsRecordTypeFromThePackageOrFailsAsAnInternalFault)
{
    TinyTable table = com_and_broken_uk();
    OwnedRef domain(PyUnicode_FromString("www.example.com"));
    PyObject *modules = PyImport_GetModuleDict();

    // No package: the ImportError is reported, the call fails as a fault.
    ASSERT_EQ(PyDict_SetItemString(modules, "domainsuffix", Py_None), 0);
    ::testing::internal::CaptureStderr();
    CallOutcome failed =
        call_guarded(EXPLAIN_PARAMETERS, explain_here, table.view(), {domain.get()});
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failed.result);
    ASSERT_TRUE(failed.exception);
    EXPECT_EQ(reinterpret_cast<PyObject *>(Py_TYPE(failed.exception.get())),
              internal_failure_type());
    EXPECT_EQ(text_of(failed.exception.get()), "the Explanation record type cannot be loaded");
    EXPECT_NE(report.find("ModuleNotFoundError"), std::string::npos) << report;

    // The package of the source tree, without running its __init__ (which needs the built
    // extension modules): _explain.py alone defines the record.
    OwnedRef package(PyModule_New("domainsuffix"));
    OwnedRef path(Py_BuildValue("[s]", DOMAINSUFFIX_SOURCE_DIR "/python/domainsuffix"));
    ASSERT_TRUE(package && path);
    ASSERT_EQ(PyObject_SetAttrString(package.get(), "__path__", path.get()), 0);
    ASSERT_EQ(PyDict_SetItemString(modules, "domainsuffix", package.get()), 0);

    CallOutcome explained =
        call_guarded(EXPLAIN_PARAMETERS, explain_here, table.view(), {domain.get()});
    ASSERT_TRUE(explained.result) << text_of(explained.exception.get());
    EXPECT_EQ(type_name_of(explained.result.get()), "Explanation");
    EXPECT_EQ(text_of(explained.result.get()),
              "Explanation(length=1, publicsuffix='com', privatesuffix='example.com', "
              "section='icann', kind='rule')");

    PyDict_DelItemString(modules, "domainsuffix._explain");
    PyDict_DelItemString(modules, "domainsuffix");
}

} // namespace
} // namespace domainsuffix::testing
