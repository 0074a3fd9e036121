// The walk of a prepared domain (by its dots, or by the window of a long
// one) held against the text walk, in all four switch settings.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "lookup/match.h"
#include "lookup/prepare.h"

namespace domainsuffix::testing {

// `walked` answers the prepared walk and match_suffix, `reference` the text
// walk; they may be one table, or one with path arrays and one without.
inline void expect_walks_agree(const SuffixTable &walked, const SuffixTable &reference,
                               const PreparedDomain &domain, std::string_view text)
{
    for (int mode = 0; mode < 4; ++mode) {
        const bool accept_unknown = (mode & 1) != 0;
        const bool icann_only = (mode & 2) != 0;
        const SuffixWalk expected = walk_suffix(reference, domain.lowered(), domain.label_count(),
                                                accept_unknown, icann_only);
        const SuffixWalk got = walk_prepared(walked, domain, accept_unknown, icann_only);
        ASSERT_FALSE(expected.fault) << text;
        ASSERT_FALSE(got.fault) << text << ": " << got.fault.text;
        ASSERT_EQ(got.count, expected.count) << text << " mode " << mode;
        ASSERT_EQ(got.kind, expected.kind) << text << " mode " << mode;
        ASSERT_EQ(got.node, expected.node) << text << " mode " << mode;
        ASSERT_EQ(got.icann, expected.icann) << text << " mode " << mode;
        ASSERT_EQ(match_suffix(walked, domain, accept_unknown, icann_only).count, expected.count)
            << text << " mode " << mode;
    }
}

} // namespace domainsuffix::testing
