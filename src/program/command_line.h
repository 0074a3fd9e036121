// The usual command lines, read without the interpreter: the same set that
// the Python command line's quick reading takes (cli.py's QUICK_SWITCHES and
// QUICK_VALUES), less what this program leaves to Python: --list and
// --extra, which need the list builder, and any word it cannot be sure to
// read exactly as Python would (not UTF-8, a number in another form).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/line_answers.h"

namespace domainsuffix {

struct CommandLine {
    LineOptions options;
    bool header = false;
    bool progress = true;
    std::uint64_t threads = 0; // 0: not given
    // Pointers into the words, in their order; each array has room for
    // every word.
    const char **domains = nullptr;
    std::size_t domain_count = 0;
    const char **files = nullptr;
    std::size_t file_count = 0;
};

// The largest --threads taken here: its blocks' bytes are still a size.
inline constexpr std::uint64_t MOST_THREADS_TAKEN = std::uint64_t{1} << 40;

enum class Reading : unsigned char {
    taken,
    to_python, // help, --info, a usage error, or a form left to Python
};

// Reads the words after the program's name. With `utf8_words` false (the
// locale does not read arguments as UTF-8) a word with a byte past ASCII
// goes to Python, which decodes it as the locale says.
Reading read_command_line(const char *const *words, std::size_t count, bool utf8_words,
                          CommandLine &out) noexcept;

} // namespace domainsuffix
