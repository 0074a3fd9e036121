// The builder's hash map of (number, text) keys: what it holds survives its
// growth, keys differ by number and by text, and a miss finds nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "builder/text_map.h"

namespace {

using table_gen::TextMap;

// Texts of every length around the hash's eight-byte steps, under a few numbers.
std::vector<std::string> texts()
{
    std::vector<std::string> all;
    for (int i = 0; i < 3000; ++i) {
        all.push_back(std::string(static_cast<std::size_t>(i % 19), 'a') + std::to_string(i));
    }
    return all;
}

TEST(TextMap, GrowsFromNothingAndKeepsEveryEntry)
{
    const std::vector<std::string> all = texts();
    TextMap map;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::uint32_t number = 0; number < 3; ++number) {
            const auto [entry, added] =
                map.try_emplace(number, all[i], static_cast<std::uint32_t>(3 * i + number));
            ASSERT_TRUE(added) << all[i] << " under " << number;
            EXPECT_EQ(entry->value, 3 * i + number);
        }
    }
    EXPECT_EQ(map.size(), 3 * all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::uint32_t number = 0; number < 3; ++number) {
            const TextMap::Entry *found = map.find(number, all[i]);
            ASSERT_NE(found, nullptr) << all[i] << " under " << number;
            EXPECT_EQ(found->value, 3 * i + number);
            EXPECT_EQ(found->text, all[i]);
            // A second add finds the first entry and leaves its value.
            const auto [again, added] = map.try_emplace(number, all[i], 0);
            EXPECT_FALSE(added);
            EXPECT_EQ(again->value, 3 * i + number);
        }
    }
    EXPECT_EQ(map.size(), 3 * all.size());
    std::size_t visited = 0;
    map.for_each([&](const TextMap::Entry &entry) {
        ++visited;
        EXPECT_LT(entry.number, 3u);
    });
    EXPECT_EQ(visited, map.size());
}

TEST(TextMap, MissesFindNothing)
{
    TextMap map(4);
    map.try_emplace(7, "abcdefgh", 1);
    map.try_emplace(7, "abc", 2);
    map.try_emplace(8, "", 3);
    for (const auto &[number, text] : std::vector<std::pair<std::uint32_t, std::string_view>>{
             {7, "abcdefg"},   // a prefix, inside the first eight bytes
             {7, "abcdefghi"}, // longer by one past them
             {7, "abcdefgH"},  // the last byte of a word differs
             {7, "ab"},
             {7, "abcd"},
             {7, ""},          // empty under another number
             {8, "abc"},       // the text under another number
             {0, "abcdefgh"}}) {
        EXPECT_EQ(map.find(number, text), nullptr) << number << " '" << text << "'";
    }
    ASSERT_NE(map.find(8, ""), nullptr);
    EXPECT_EQ(map.find(8, "")->value, 3u);
}

} // namespace
