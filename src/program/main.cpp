// The domainsuffix command: the usual command lines answered here, without
// starting the interpreter; everything else handed to the Python command
// line unchanged (program/interpreter.h).
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "program/command_line.h"
#include "program/interpreter.h"
#include "program/run.h"

namespace {

bool any_past_ascii(char *const *argv, int argc) noexcept
{
    for (int k = 1; k < argc; ++k) {
        for (const char *at = argv[k]; *at != '\0'; ++at) {
            if (static_cast<unsigned char>(*at) >= 0x80) {
                return true;
            }
        }
    }
    return false;
}

// Whether Python would read the arguments as UTF-8 for certain: the locale's
// character set is UTF-8. (It also does so in its UTF-8 mode; those runs go
// to Python, to the same effect.)
bool locale_reads_utf8() noexcept
{
    if (setlocale(LC_CTYPE, "") == nullptr) {
        return false;
    }
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, "C");
    return utf8;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace domainsuffix;
    const auto words = static_cast<std::size_t>(argc > 0 ? argc - 1 : 0);
    // Room for every word as a domain or a file.
    auto **room = static_cast<const char **>(std::calloc(2 * words + 2, sizeof(char *)));
    if (room != nullptr) {
        CommandLine command;
        command.domains = room;
        command.files = room + words + 1;
        const bool utf8 = !any_past_ascii(argv, argc) || locale_reads_utf8();
        if (read_command_line(argv + 1, words, utf8, command) == Reading::taken &&
            runs_here(command)) {
            _exit(run_command(command));
        }
        std::free(room);
    }
    hand_over(argv, static_cast<std::size_t>(argc > 0 ? argc : 1));
    return EXIT_FAILED;
}
