// Keyword names that only a caller of the C API can pass: names that are not
// interned (matched by their bytes), names that are not str, and one name
// twice in kwnames.
#include <gtest/gtest.h>

#include <string>

#include "boundary/embedded_python.h"
#include "lib/interned.h"
#include "table/builtin_table.h"

namespace domainsuffix::testing {
namespace {

// A fresh str with the given text, never the interned one.
OwnedRef fresh_text(const char *text)
{
    std::string copy(text);
    return OwnedRef(PyUnicode_FromStringAndSize(copy.data(), static_cast<Py_ssize_t>(copy.size())));
}

TEST(KeywordBinding, NamesThatAreNotInternedMatchByTheirBytes)
{
    OwnedRef domain_name = fresh_text("domain");
    OwnedRef keep_case_name = fresh_text("keep_case");
    ASSERT_NE(keep_case_name.get(), interned_name(InternedName::keep_case));
    OwnedRef domain(PyUnicode_FromString("WWW.Example.test"));

    CallOutcome outcome =
        call_guarded(PUBLICSUFFIX_PARAMETERS, query_publicsuffix, builtin_suffix_table(), {},
                     {{keep_case_name.get(), Py_True}, {domain_name.get(), domain.get()}});

    ASSERT_TRUE(outcome.result) << text_of(outcome.exception.get());
    EXPECT_EQ(text_of(outcome.result.get()), "test");
}

TEST(KeywordBinding, NameThatIsNotStrIsUnexpected)
{
    OwnedRef domain(PyUnicode_FromString("example.test"));
    OwnedRef name(PyLong_FromLong(42));

    CallOutcome outcome =
        call_guarded(PUBLICSUFFIX_PARAMETERS, query_publicsuffix, builtin_suffix_table(),
                     {domain.get()}, {{name.get(), Py_True}});

    ASSERT_TRUE(outcome.exception);
    EXPECT_EQ(type_name_of(outcome.exception.get()), "TypeError");
    EXPECT_EQ(text_of(outcome.exception.get()),
              "publicsuffix() got an unexpected keyword argument '42'");
}

TEST(KeywordBinding, SameSwitchTwiceIsMultipleValues)
{
    OwnedRef domain(PyUnicode_FromString("example.test"));
    OwnedRef first = fresh_text("icann_only");
    OwnedRef second = fresh_text("icann_only");

    CallOutcome outcome =
        call_guarded(IS_PUBLIC_PARAMETERS, query_is_public, builtin_suffix_table(), {domain.get()},
                     {{first.get(), Py_True}, {second.get(), Py_False}});

    ASSERT_TRUE(outcome.exception);
    EXPECT_EQ(text_of(outcome.exception.get()),
              "is_public() got multiple values for argument 'icann_only'");
}

} // namespace
} // namespace domainsuffix::testing
