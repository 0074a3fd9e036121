/*
 * Turns a UTF-8 label into its ASCII form, "xn--" followed by Punycode. ace_label decodes the
 * label and copies an ASCII one unchanged; for the rest, punycode_encode does the arithmetic. Both
 * return false on failure and write to `out` only on success, but punycode_encode appends to it
 * while ace_label replaces it.
 */
#include "builder/punycode.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "builder/utf8.h"

namespace table_gen {
namespace {

// Bootstring parameters for Punycode (RFC 3492 section 5).
constexpr std::uint32_t BASE = 36;
constexpr std::uint32_t TMIN = 1;
constexpr std::uint32_t TMAX = 26;
constexpr std::uint32_t SKEW = 38;
constexpr std::uint32_t DAMP = 700;
constexpr std::uint32_t INITIAL_BIAS = 72;
constexpr std::uint32_t INITIAL_N = 0x80;
constexpr char DELIMITER = '-';
constexpr std::uint32_t MAX_DELTA = std::numeric_limits<std::uint32_t>::max();

// Digits 0 to 25 become 'a' to 'z' and 26 to 35 become '0' to '9'; a larger digit has no
// character.
char encode_digit(std::uint32_t digit) noexcept
{
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::uint32_t adapt_bias(std::uint32_t delta, std::uint32_t points, bool first) noexcept
{
    delta = first ? delta / DAMP : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((BASE - TMIN) * TMAX) / 2) {
        delta /= BASE - TMIN;
        k += BASE;
    }
    return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

} // namespace

bool punycode_encode(std::u32string_view code_points, std::string &out)
{
    std::string encoded;
    for (char32_t c : code_points) {
        if (c < INITIAL_N) {
            encoded += static_cast<char>(c);
        }
    }
    const std::uint32_t basic = static_cast<std::uint32_t>(encoded.size());
    if (basic > 0) {
        encoded += DELIMITER;
    }

    std::uint32_t n = INITIAL_N;
    std::uint32_t delta = 0;
    std::uint32_t bias = INITIAL_BIAS;
    std::uint32_t handled = basic;
    while (handled < code_points.size()) {
        // The smallest code point not yet handled.
        std::uint32_t next = std::numeric_limits<std::uint32_t>::max();
        for (char32_t c : code_points) {
            if (c >= n && c < next) {
                next = c;
            }
        }
        // Tests by division, since working out delta + (next - n) * (handled + 1) first could wrap
        // round in 32 bits.
        if (next - n > (MAX_DELTA - delta) / (handled + 1)) {
            return false;
        }
        // For "bücher" this is (0xFC - 0x80) * 6 = 744, and the "b" before the "ü" then makes it
        // 745.
        delta += (next - n) * (handled + 1);
        n = next;
        for (char32_t c : code_points) {
            if (c < n) {
                if (delta == MAX_DELTA) {
                    return false;
                }
                ++delta;
            } else if (c == n) {
                // Writes delta as a variable-length number, lowest digit first: 745 gives 10, 21
                // and 0, hence "kva" and in all "bcher-kva". A value below its threshold t is the
                // last digit.
                std::uint32_t q = delta;
                for (std::uint32_t k = BASE;; k += BASE) {
                    const std::uint32_t t = k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
                    if (q < t) {
                        break;
                    }
                    encoded += encode_digit(t + (q - t) % (BASE - t));
                    q = (q - t) / (BASE - t);
                }
                encoded += encode_digit(q);
                // `handled` still equals `basic` only at the first code point inserted, whose
                // delta is divided by DAMP instead of 2.
                bias = adapt_bias(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        if (delta == MAX_DELTA) {
            return false;
        }
        ++delta;
        ++n;
    }
    out += encoded;
    return true;
}

bool ace_label(std::string_view label, std::string &out)
{
    std::u32string code_points;
    if (!utf8_to_code_points(label, code_points)) {
        return false;
    }
    if (is_ascii(label)) {
        out.assign(label);
        return true;
    }
    std::string ace = "xn--";
    if (!punycode_encode(code_points, ace)) {
        return false;
    }
    out = std::move(ace);
    return true;
}

} // namespace table_gen
