// The names file of core_bench and column_bench: one name a line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench_core {

// The last newline ends the last name rather than starting one; a file that
// cannot be read ends the program with a message naming it.
inline std::vector<std::string> read_lines(const char *program, const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", program, path);
        std::exit(2);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

} // namespace bench_core
