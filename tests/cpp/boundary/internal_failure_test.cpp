// Internal faults on the real call path: broken tables handed to guarded_call
// surface as the internal-failure exception with a report on stderr, and the
// next call over a sound table answers normally.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "boundary/embedded_python.h"
#include "lib/internal_failure.h"

namespace domainsuffix::testing {
namespace {

constexpr std::string_view ZERO_CHECKSUM =
    "0000000000000000000000000000000000000000000000000000000000000000";

// root -> uk (rule) -> co (rule)
constexpr SuffixNode SOUND_NODES[] = {
    {0, 1, 0, 0},
    {1, 1, RULE | ICANN_RULE, 0},
    {0, 0, RULE | ICANN_RULE, 0},
};
// An edge is a label's start and end in the label bytes, then the child node. Bytes 0 to 2 of
// "ukco" are "uk" and lead to node 1; bytes 2 to 4 are "co" and lead to node 2.
constexpr SuffixEdge SOUND_EDGES[] = {{0, 2, 1}, {2, 4, 2}};
constexpr SuffixTable SOUND_TABLE = {SOUND_NODES, SOUND_EDGES, "ukco", ZERO_CHECKSUM};

// Claims edges 0 to 2, but SOUND_EDGES holds only two, so the range runs one past the end.
constexpr SuffixNode ROOT_WITH_THREE_EDGES[] = {{0, 3, 0, 0}};
// Its single-edge range fits the one-edge arrays below, so the fault comes from the edge and not
// from the node.
constexpr SuffixNode ROOT_WITH_ONE_EDGE[] = {{0, 1, 0, 0}};
constexpr SuffixEdge EDGE_PAST_LABELS[] = {{0, 9, 0}};
// Ends after the first of the two bytes that encode one character, so the span is within the label
// bytes but cuts the character in half.
constexpr SuffixEdge EDGE_INSIDE_CHARACTER[] = {{0, 1, 0}};
// The span is sound and spells "uk", the last label of DOMAIN_TEXT, so the label matches and leads
// to child 7 in a table whose only node is 0.
constexpr SuffixEdge EDGE_TO_MISSING_NODE[] = {{0, 2, 7}};

struct BrokenTable {
    const char *name;
    SuffixTable table;
    // Expected twice: as the whole text of the exception and as a part of the stderr report.
    const char *fault_text;
};

// One table for each fault the reader reports.
const BrokenTable BROKEN_TABLES[] = {
    {"no_nodes", {{}, SOUND_EDGES, "ukco", ZERO_CHECKSUM}, "node index outside SUFFIX_NODES"},
    {"edges_outside",
     {ROOT_WITH_THREE_EDGES, SOUND_EDGES, "ukco", ZERO_CHECKSUM},
     "child edges lie outside SUFFIX_EDGES"},
    {"label_outside",
     {ROOT_WITH_ONE_EDGE, EDGE_PAST_LABELS, "uk", ZERO_CHECKSUM},
     "edge label span lies outside LABEL_BYTES"},
    {"label_splits_character",
     {ROOT_WITH_ONE_EDGE, EDGE_INSIDE_CHARACTER, "\xc3\xa9", ZERO_CHECKSUM},
     "edge label span splits a UTF-8 character"},
    {"child_outside",
     {ROOT_WITH_ONE_EDGE, EDGE_TO_MISSING_NODE, "uk", ZERO_CHECKSUM},
     "edge child outside SUFFIX_NODES"},
};

struct Function {
    const char *name;
    const ParameterSpec *spec;
    QueryOperation query;
    // When set, a depth of 0 is passed as a second argument after the domain.
    bool takes_depth;
    const char *sound_answer; // str() of the answer for DOMAIN over SOUND_TABLE
};

constexpr const char *DOMAIN_TEXT = "www.example.co.uk";

// Over SOUND_TABLE the walk goes uk, then co, so the public suffix is "co.uk". One more label
// gives the private suffix "example.co.uk", which leaves "www" as the only part in front. Depth 0
// adds no label, so subdomain answers the private suffix itself.
const Function FUNCTIONS[] = {
    {"publicsuffix", &PUBLICSUFFIX_PARAMETERS, query_publicsuffix, false, "co.uk"},
    {"privatesuffix", &PRIVATESUFFIX_PARAMETERS, query_privatesuffix, false, "example.co.uk"},
    {"is_public", &IS_PUBLIC_PARAMETERS, query_is_public, false, "False"},
    {"is_private", &IS_PRIVATE_PARAMETERS, query_is_private, false, "True"},
    {"privateparts", &PRIVATEPARTS_PARAMETERS, query_privateparts, false,
     "('www', 'example.co.uk')"},
    {"subdomain", &SUBDOMAIN_PARAMETERS, query_subdomain, true, "example.co.uk"},
};

// Each broken table is paired with each function: five tables and six functions give thirty cases.
class BrokenTableCall : public ::testing::TestWithParam<std::tuple<BrokenTable, Function>> {};

TEST_P(BrokenTableCall, RaisesInternalFailureAndStaysUsable)
{
    const auto &[broken, function] = GetParam();
    OwnedRef domain(PyUnicode_FromString(DOMAIN_TEXT));
    OwnedRef depth(PyLong_FromLong(0));
    // Holds plain pointers; domain and depth own the objects and must outlive both calls below.
    std::vector<PyObject *> arguments = {domain.get()};
    if (function.takes_depth) {
        arguments.push_back(depth.get());
    }

    ::testing::internal::CaptureStderr();
    CallOutcome failed = call_guarded(*function.spec, function.query, broken.table, arguments);
    // Ends the capture before any assertion can leave the test, and before the second call, whose
    // stderr is not checked.
    std::string report = ::testing::internal::GetCapturedStderr();

    // These two must stop the test on failure, since the checks below read through the exception
    // pointer.
    ASSERT_FALSE(failed.result);
    ASSERT_TRUE(failed.exception);
    // Compares the exact type, so a subclass of the internal failure would not pass.
    EXPECT_EQ(reinterpret_cast<PyObject *>(Py_TYPE(failed.exception.get())),
              internal_failure_type());
    EXPECT_EQ(text_of(failed.exception.get()), broken.fault_text);
    EXPECT_NE(report.find(broken.fault_text), std::string::npos) << report;
    // Named from the repository root, whatever folder the build ran in.
    EXPECT_NE(report.find("  at src/table/"), std::string::npos) << report;

    // Uses the same argument objects in the same process, so state left behind by the failed call
    // would show up here.
    CallOutcome next = call_guarded(*function.spec, function.query, SOUND_TABLE, arguments);
    ASSERT_TRUE(next.result) << text_of(next.exception.get());
    EXPECT_EQ(text_of(next.result.get()), function.sound_answer);
}

INSTANTIATE_TEST_SUITE_P(EveryReaderFault, BrokenTableCall,
                         ::testing::Combine(::testing::ValuesIn(BROKEN_TABLES),
                                            ::testing::ValuesIn(FUNCTIONS)),
                         [](const auto &info) {
                             // Joins both names, as in "no_nodes_publicsuffix". GoogleTest needs
                             // each name to be unique and made of letters, digits and underscores.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A bad argument stops the call before the table is read: the broken table
// never gets a chance to fault.
TEST(BrokenTableCall, ConversionFailsBeforeTheTableIsRead)
{
    ::testing::internal::CaptureStderr();
    // Table 0 has no nodes, so even reading the root would fault. None is not text, so a TypeError
    // shows that conversion came first.
    CallOutcome failed = call_guarded(PUBLICSUFFIX_PARAMETERS, query_publicsuffix,
                                      BROKEN_TABLES[0].table, {Py_None});
    std::string report = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(failed.exception);
    EXPECT_EQ(type_name_of(failed.exception.get()), "TypeError");
    EXPECT_EQ(report, "");
}

TEST(InternalFailureType, DerivesDirectlyFromBaseExceptionAndIsMadeOnce)
{
    PyObject *type = internal_failure_type();
    ASSERT_NE(type, nullptr);
    ASSERT_TRUE(PyType_Check(type));
    // Looks at the immediate base: a type derived through Exception would fail here, and "except
    // Exception" would catch it.
    EXPECT_EQ(reinterpret_cast<PyTypeObject *>(type)->tp_base,
              reinterpret_cast<PyTypeObject *>(PyExc_BaseException));
    OwnedRef module(PyObject_GetAttrString(type, "__module__"));
    OwnedRef qualname(PyObject_GetAttrString(type, "__qualname__"));
    ASSERT_TRUE(module && qualname);
    EXPECT_EQ(text_of(module.get()) + "." + text_of(qualname.get()), INTERNAL_FAILURE_NAME);
    // The other tests compare exception types by pointer, which works only if repeated calls
    // return the same object.
    EXPECT_EQ(internal_failure_type(), type);
}

TEST(InternalFailureType, CarriesTheFaultTextAsItsOneArgument)
{
    ::testing::internal::CaptureStderr();
    raise_internal_failure(make_fault("a test fault"));
    std::string report = ::testing::internal::GetCapturedStderr();
    // Taken before the attribute lookup below, because Python calls should not run with an
    // exception pending.
    OwnedRef exception(take_raised_exception());

    ASSERT_TRUE(exception);
    OwnedRef args(PyObject_GetAttrString(exception.get(), "args"));
    ASSERT_TRUE(args && PyTuple_Check(args.get()));
    // PyTuple_GET_ITEM checks no bounds, so the size is asserted first. It returns a borrowed
    // reference, hence no OwnedRef around it.
    ASSERT_EQ(PyTuple_GET_SIZE(args.get()), 1);
    EXPECT_EQ(text_of(PyTuple_GET_ITEM(args.get(), 0)), "a test fault");
    // The report names where the fault was noticed: this file, from the repository root, and
    // this function.
    EXPECT_NE(report.find("  at tests/cpp/boundary/internal_failure_test.cpp:"), std::string::npos)
        << report;
    // GoogleTest compiles the body of a test into a method of this name.
    EXPECT_NE(report.find("TestBody"), std::string::npos) << report;
}

// A result the interpreter cannot create: text that is not UTF-8 can only
// reach a query from C++, and PyUnicode_FromStringAndSize refuses it.
struct UncreatableResult {
    const char *name;
    QueryOperation query;
    const char *domain;
};

// Each row puts the byte 0xff, which is never valid in UTF-8, into the text its query must return.
// In the last row "www" is valid and the second item, "\xff.co.uk", is the one refused.
const UncreatableResult UNCREATABLE_RESULTS[] = {
    {"publicsuffix_unlisted_label", query_publicsuffix, "example.\xff"},
    {"privatesuffix_whole_text", query_privatesuffix, "\xff.co.uk"},
    {"subdomain_whole_text", query_subdomain, "\xff.co.uk"},
    {"privateparts_first_label", query_privateparts, "\xff.example.co.uk"},
    {"privateparts_private_suffix", query_privateparts, "www.\xff.co.uk"},
};

class UncreatableResultCall : public ::testing::TestWithParam<UncreatableResult> {};

TEST_P(UncreatableResultCall, ReportsUnraisableAndRaisesInternalFailure)
{
    const UncreatableResult &row = GetParam();
    QueryArguments arguments;
    arguments.domain = row.domain;
    arguments.keep_case = true; // cut from the caller's bytes as given

    ::testing::internal::CaptureStderr();
    // Called directly and not through call_guarded, so the exception is left pending for the test
    // to take.
    Answer answer = row.query(SOUND_TABLE, arguments);
    std::string report = ::testing::internal::GetCapturedStderr();
    OwnedRef exception(take_raised_exception());

    // A null object without a fault means the query has already raised; the fault field stays
    // empty because the table itself is sound.
    EXPECT_EQ(answer.object, nullptr);
    EXPECT_FALSE(answer.fault);
    ASSERT_TRUE(exception);
    EXPECT_EQ(reinterpret_cast<PyObject *>(Py_TYPE(exception.get())), internal_failure_type());
    // The decoding error appears only in the report, while the exception raised is the internal
    // failure.
    EXPECT_NE(report.find("UnicodeDecodeError"), std::string::npos) << report;
    EXPECT_NE(report.find("  at src/lib/queries.cpp:"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(InvalidUtf8, UncreatableResultCall,
                         ::testing::ValuesIn(UNCREATABLE_RESULTS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace domainsuffix::testing
