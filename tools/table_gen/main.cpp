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
// and renamed into place, so a reader never sees half a table. An output that
// is the list itself, or both outputs one file, is a usage error (status 2)
// found before anything is written. Standard output that cannot be written is
// an error too (status 1); the files written by then are sound and stay.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/generate.h"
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

// `line` and a newline on standard output, flushed: a full disk or a closed
// descriptor shows only then.
int print_line(const std::string &line)
{
    errno = 0;
    const bool wrote = std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF &&
                       std::fflush(stdout) == 0;
    if (wrote) {
        return 0;
    }
    const int saved = errno;
    return fail(std::string("suffix_table_gen: cannot write standard output: ") +
                (saved != 0 ? std::strerror(saved) : "write error"));
}

// What a path names, for telling whether two paths are one file however they
// are spelled: the file when it exists, else the directory entry that a
// rename would create. Unknown when neither can be found out; such a path
// fails on its own when it is used.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string entry; // empty for an existing file
};

FileIdentity identity_of(const std::string &path)
{
    FileIdentity identity;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        identity = {true, status.st_dev, status.st_ino, {}};
    } else if (errno == ENOENT) {
        const std::size_t slash = path.rfind('/');
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : path.substr(0, slash);
        const std::string entry = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!entry.empty() && ::stat(directory.c_str(), &status) == 0) {
            identity = {true, status.st_dev, status.st_ino, entry};
        }
    }
    return identity;
}

bool same_file(const FileIdentity &a, const FileIdentity &b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.entry == b.entry;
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
    // Writing or removing an output must never touch the list, and two
    // outputs in one file would leave only the second. Standard output
    // appended to the list (>>) would change it too.
    const FileIdentity list = identity_of(list_path);
    struct stat out_status {};
    if (list.known && list.entry.empty() && ::fstat(STDOUT_FILENO, &out_status) == 0 &&
        S_ISREG(out_status.st_mode) && out_status.st_dev == list.device &&
        out_status.st_ino == list.inode) {
        return fail(std::string("suffix_table_gen: standard output is the list file itself\n") +
                        USAGE,
                    EXIT_USAGE);
    }
    if (output != nullptr) {
        const FileIdentity unit = identity_of(output);
        const FileIdentity info =
            python_info != nullptr ? identity_of(python_info) : FileIdentity{};
        const char *clash = same_file(unit, list)   ? "--output names the list file itself"
                            : same_file(info, list) ? "--python-info names the list file itself"
                            : same_file(unit, info) ? "--output and --python-info name one file"
                                                    : nullptr;
        if (clash != nullptr) {
            return fail(std::string("suffix_table_gen: ") + clash + "\n" + USAGE, EXIT_USAGE);
        }
    }
    // unlink, not remove: an output path that names a directory leaves it be.
    const auto remove_outputs = [&] {
        if (output != nullptr) {
            ::unlink(output);
        }
        if (python_info != nullptr) {
            ::unlink(python_info);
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
        return print_line(table_gen::stats_json(generated));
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
    return print_line(table_gen::summary_line(generated));
}
