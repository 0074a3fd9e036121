#include "program/interpreter.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "program/file_status.h"
#include "program/messages.h"

#ifndef DOMAINSUFFIX_PYTHON_NAME
#error "DOMAINSUFFIX_PYTHON_NAME (python3.X) comes from the build"
#endif

namespace domainsuffix {
namespace {

// A path joined in fixed room; names that do not fit are passed over.
struct PathText {
    std::array<char, 4096> text{};
    bool set(std::string_view folder, std::string_view name) noexcept
    {
        if (folder.size() + 1 + name.size() + 1 > text.size()) {
            return false;
        }
        std::memcpy(text.data(), folder.data(), folder.size());
        text[folder.size()] = '/';
        std::memcpy(text.data() + folder.size() + 1, name.data(), name.size());
        text[folder.size() + 1 + name.size()] = '\0';
        return true;
    }
};

// The interpreter's words: the interpreter, -P (the working folder stays off
// the module path, which `-m` would put first), -m domainsuffix, then the
// command line's own words. Room for argc + 4 pointers.
struct PythonWords {
    char **words = nullptr;
    std::size_t count = 0;
    ~PythonWords() { std::free(words); }
};

// Whether `path` is this program's own file, which would hand over to
// itself without end.
bool is_this_program(const char *path) noexcept
{
    struct stat own {};
    struct stat other {};
    return status_of_path("/proc/self/exe", own) && status_of_path(path, other) &&
           own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

// execv returns only on failure; the caller tries the next candidate.
void try_run(const char *path, PythonWords &words) noexcept
{
    if (is_this_program(path)) {
        errno = ELOOP;
        return;
    }
    words.words[0] = const_cast<char *>(path);
    execv(path, words.words);
}

void try_folder(std::string_view folder, std::string_view name, PythonWords &words) noexcept
{
    PathText path;
    if (!folder.empty() && path.set(folder, name)) {
        try_run(path.text.data(), words);
    }
}

// Each folder of PATH in turn; an empty entry (the working folder) is passed
// over, as a program found there could be anyone's.
void try_path(std::string_view name, PythonWords &words) noexcept
{
    const char *path = std::getenv("PATH");
    if (path == nullptr) {
        return;
    }
    std::string_view rest(path);
    for (;;) {
        const std::size_t colon = rest.find(':');
        try_folder({rest.data(), colon < rest.size() ? colon : rest.size()}, name, words);
        if (colon == std::string_view::npos) {
            return;
        }
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

void hand_over(char *const *argv, std::size_t argc) noexcept
{
    constexpr std::string_view PYTHON_NAME = DOMAINSUFFIX_PYTHON_NAME;
    PythonWords words;
    words.words = static_cast<char **>(std::calloc(argc + 4, sizeof(char *)));
    if (words.words == nullptr) {
        say("domainsuffix: out of memory");
        return;
    }
    words.words[1] = const_cast<char *>("-P");
    words.words[2] = const_cast<char *>("-m");
    words.words[3] = const_cast<char *>("domainsuffix");
    for (std::size_t k = 1; k < argc; ++k) {
        words.words[k + 3] = argv[k];
    }
    words.words[argc + 3] = nullptr;

    const char *chosen = std::getenv(PYTHON_VARIABLE);
    if (chosen != nullptr && chosen[0] != '\0') {
        if (std::strchr(chosen, '/') != nullptr) {
            try_run(chosen, words);
        } else {
            try_path(chosen, words);
        }
        const int error = errno;
        say_parts({"domainsuffix: cannot run ", PYTHON_VARIABLE, "=", chosen, ": ",
                   error == ELOOP ? "that is this program, not Python" : std::strerror(error)});
        return;
    }
    std::array<char, 4096> own{};
    const ssize_t length = readlink("/proc/self/exe", own.data(), own.size() - 1);
    if (length > 0) {
        std::string_view folder(own.data(), static_cast<std::size_t>(length));
        const std::size_t slash = folder.rfind('/');
        folder = {folder.data(), slash < folder.size() ? slash : 0};
        for (const std::string_view name : {PYTHON_NAME, std::string_view{"python3"},
                                            std::string_view{"python"}}) {
            try_folder(folder, name, words);
        }
    }
    try_path(PYTHON_NAME, words);
    try_path("python3", words);
    say_parts({"domainsuffix: cannot find Python (", PYTHON_NAME.data(),
               ") beside this program or on PATH to run this command; set ", PYTHON_VARIABLE,
               " to one"});
}

} // namespace domainsuffix
