// suffix_table_gen: compiles the Public Suffix List text into the suffix table.
//
//   suffix_table_gen --output OUT.cpp [--python-info OUT.py] LIST
//       write the generated unit (and the list's figures as a Python module),
//       print a summary line
//   suffix_table_gen --stats LIST
//       print the table's figures as one JSON object
//
// Bad input: one line "LIST:LINE: what is wrong" on standard error, exit
// status 1, and no OUT.cpp or OUT.py (not even an earlier one, which would no
// longer match the list). Each file is written to a temporary file beside it
// and renamed into place, so a reader never sees half a table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "table_gen/generate.h"
#include "table_gen/python_info.h"
#include "table_gen/table_unit.h"

namespace {

constexpr const char *USAGE =
    "usage: suffix_table_gen --output OUT.cpp [--python-info OUT.py] LIST | --stats LIST";

constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

int fail(const std::string &message, int status = EXIT_BAD_INPUT)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}

bool read_file(const char *path, std::string &text)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    const int saved = errno;
    std::fclose(file);
    errno = saved;
    return !failed;
}

std::string base_name(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Writes `text` to `path` through a temporary file in the same directory and
// a rename; on failure removes the temporary file and says why.
bool write_atomically(const std::string &path, const std::string &text, std::string &why)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // mkstemp creates the file for its owner alone; give it the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        ok = wrote > 0;
        done += ok ? static_cast<std::size_t>(wrote) : 0;
    }
    if (!ok) {
        why = std::strerror(errno);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
    }
    if (!ok) {
        std::remove(temporary.c_str());
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const char *output = nullptr;
    const char *python_info = nullptr;
    const char *list_path = nullptr;
    bool stats = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--output" && i + 1 < argc && output == nullptr) {
            output = argv[++i];
        } else if (arg == "--python-info" && i + 1 < argc && python_info == nullptr) {
            python_info = argv[++i];
        } else if (arg == "--stats" && !stats) {
            stats = true;
        } else if (!arg.starts_with("-") && list_path == nullptr) {
            list_path = argv[i];
        } else {
            return fail(USAGE, EXIT_USAGE);
        }
    }
    // The module describes the unit of the same run, so it never comes alone.
    if (list_path == nullptr || stats == (output != nullptr) ||
        (python_info != nullptr && output == nullptr)) {
        return fail(USAGE, EXIT_USAGE);
    }
    const auto remove_outputs = [&] {
        if (output != nullptr) {
            std::remove(output);
        }
        if (python_info != nullptr) {
            std::remove(python_info);
        }
    };

    std::string text;
    if (!read_file(list_path, text)) {
        const std::string why = std::strerror(errno);
        remove_outputs();
        return fail("suffix_table_gen: cannot read " + std::string(list_path) + ": " + why);
    }

    table_gen::Generated generated;
    if (auto error = table_gen::generate_table(text, table_gen::FieldLimits{}, generated)) {
        remove_outputs();
        return fail(std::string(list_path) + ":" + std::to_string(error->line) + ": " +
                    error->message);
    }

    if (stats) {
        std::printf("%s\n", table_gen::stats_json(generated).c_str());
        return std::fflush(stdout) == 0 ? 0 : EXIT_BAD_INPUT;
    }
    std::string why;
    const std::string list_name = base_name(list_path);
    if (!write_atomically(output, table_gen::write_unit(generated, list_name), why)) {
        remove_outputs();
        return fail("suffix_table_gen: cannot write " + std::string(output) + ": " + why);
    }
    if (python_info != nullptr &&
        !write_atomically(python_info, table_gen::write_python_info(generated, list_name), why)) {
        remove_outputs();
        return fail("suffix_table_gen: cannot write " + std::string(python_info) + ": " + why);
    }
    std::printf("%s\n", table_gen::summary_line(generated).c_str());
    return 0;
}
