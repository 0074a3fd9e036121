#include "program/run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "cli/line_job.h"
#include "cli/line_stream.h"
#include "columns/cpu_count.h"
#include "program/file_status.h"
#include "program/messages.h"
#include "table/builtin_table.h"

namespace domainsuffix {
namespace {

// Python's block of input a thread (cli's BLOCK_BYTES), and the file size
// from which it draws a progress bar (LONG_INPUT_BYTES).
constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 17;
constexpr long long LONG_INPUT_BYTES = 1 << 20;

volatile sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int) noexcept
{
    interrupted = 1;
}

// Ctrl-C ends the run with status 130 at the next look, as KeyboardInterrupt
// does; reads and writes it cuts short look at once. An interrupt ignored
// when the program started stays ignored, as Python leaves it. As in
// Python, a closed pipe is an EPIPE to the write and a file past its size
// limit an EFBIG, not signals that end the process.
void take_signals() noexcept
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
    struct sigaction before {};
    if (sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler == SIG_DFL) {
        action.sa_handler = note_interrupt;
        action.sa_flags = 0; // no SA_RESTART: a waiting read or write returns
        sigaction(SIGINT, &action, nullptr);
    }
}

[[noreturn]] void end(int status) noexcept
{
    _exit(status);
}

[[noreturn]] void end_interrupted() noexcept
{
    end(EXIT_INTERRUPTED);
}

void look_for_interrupt() noexcept
{
    if (interrupted != 0) {
        end_interrupted();
    }
}

[[noreturn]] void end_out_of_memory() noexcept
{
    say("domainsuffix: out of memory");
    end(EXIT_FAILED);
}

[[noreturn]] void end_with_fault(const Fault &fault) noexcept
{
    const char *text = fault.text != nullptr ? fault.text : "unspecified internal fault";
    const Decimal line(fault.where.line());
    say_parts({"domainsuffix: internal failure: ", text, "\n  at ", fault.where.file_name(), ":",
               line.c_str(), " in ", fault.where.function_name()});
    end(EXIT_FAILED);
}

// A closed pipe means the reader has gone (`| head`): nothing to say.
[[noreturn]] void end_with_write_error(int error) noexcept
{
    if (error != EPIPE) {
        say_parts({"domainsuffix: cannot write standard output: ", std::strerror(error)});
    }
    end(EXIT_FAILED);
}

void write_output(const char *data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t done = ::write(1, data, size);
        if (done < 0) {
            if (errno != EINTR) {
                end_with_write_error(errno);
            }
            look_for_interrupt();
            continue;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

bool is_open(int fd) noexcept
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

struct Run {
    const CommandLine &command;
    std::array<bool, 3> closed{};
    std::size_t threads = 1;
    std::size_t block_bytes = BLOCK_BYTES * 2;
    unsigned long long failures = 0;

    void answer_arguments() noexcept
    {
        for (std::size_t k = 0; k < command.domain_count; ++k) {
            const char *domain = command.domains[k];
            PieceAnswers piece;
            answer_piece(builtin_suffix_table(), command.options,
                         std::string_view{domain, std::strlen(domain)}, true, piece);
            if (piece.failure == PieceFailure::out_of_memory) {
                end_out_of_memory();
            }
            if (piece.failure == PieceFailure::fault) {
                end_with_fault(piece.fault);
            }
            write_output(piece.text.data, piece.text.size);
            piece.free();
            look_for_interrupt();
        }
    }

    void answer_input(int fd, const char *name, const char *what) noexcept;
    void answer_file(const char *path) noexcept;

    void answer_standard_input() noexcept
    {
        if (closed[0]) {
            ++failures;
            say_parts({"domainsuffix: cannot read standard input: ", std::strerror(EBADF)});
            return;
        }
        answer_input(0, "<stdin>", "standard input");
    }
};

struct InputHooks {
    Run *run;
    const char *name;
};

bool go_on(void *, std::uint64_t) noexcept
{
    return interrupted == 0;
}

bool report_line(void *context, std::uint64_t line, std::uint64_t byte) noexcept
{
    auto *hooks = static_cast<InputHooks *>(context);
    const Decimal line_number(line + 1);
    const Decimal byte_number(byte + 1);
    ++hooks->run->failures;
    say_parts({hooks->name, ":", line_number.c_str(), ": not valid UTF-8 at byte ",
               byte_number.c_str(), "; skipped"});
    return interrupted == 0;
}

void Run::answer_input(int fd, const char *name, const char *what) noexcept
{
    struct stat status {};
    // A file's next block can be read while one is answered; a pipe's writer
    // may wait for the answers before it sends more.
    const bool read_ahead = status_of_fd(fd, status) && S_ISREG(status.st_mode);
    InputHooks input{this, name};
    StreamHooks hooks;
    hooks.check = go_on;
    hooks.report = report_line;
    hooks.context = &input;
    const StreamResult result = answer_stream(builtin_suffix_table(), command.options, fd,
                                              read_ahead, 1, block_bytes, threads, hooks);
    switch (result.end) {
    case StreamEnd::done:
        break;
    case StreamEnd::read_failed:
        ++failures;
        say_parts({"domainsuffix: cannot read ", what, ": ", std::strerror(result.error)});
        break;
    case StreamEnd::write_failed:
        end_with_write_error(result.error);
    case StreamEnd::stopped:
        end_interrupted();
    case StreamEnd::out_of_memory:
        end_out_of_memory();
    case StreamEnd::fault:
        end_with_fault(result.fault);
    }
    look_for_interrupt();
}

void Run::answer_file(const char *path) noexcept
{
    int fd = -1;
    for (;;) {
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) {
            break;
        }
        look_for_interrupt();
    }
    int error = fd < 0 ? errno : 0;
    struct stat status {};
    if (fd >= 0 && status_of_fd(fd, status) && S_ISDIR(status.st_mode)) {
        // Python's open() refuses a folder.
        close(fd);
        fd = -1;
        error = EISDIR;
    }
    if (fd < 0) {
        ++failures;
        say_parts({"domainsuffix: cannot open ", path, ": ", std::strerror(error)});
        return;
    }
    answer_input(fd, path, path);
    close(fd);
}

} // namespace

bool runs_here(const CommandLine &command) noexcept
{
    if (isatty(1)) {
        return false;
    }
    struct stat input {};
    // The interpreter refuses a folder on standard input before any command runs.
    if (status_of_fd(0, input) && S_ISDIR(input.st_mode)) {
        return false;
    }
    const bool reads_stdin = command.domain_count == 0 && command.file_count == 0;
    bool stdin_read = reads_stdin;
    for (std::size_t k = 0; k < command.file_count; ++k) {
        stdin_read = stdin_read || std::strcmp(command.files[k], "-") == 0;
    }
    if (stdin_read && isatty(0)) {
        return false;
    }
    if (command.progress && isatty(2)) {
        // Python draws the bar, when tqdm is there, for a long regular file.
        auto long_file = [](const struct stat &status, bool known) {
            return known && S_ISREG(status.st_mode) && status.st_size >= LONG_INPUT_BYTES;
        };
        struct stat status {};
        if (reads_stdin && long_file(status, status_of_fd(0, status))) {
            return false;
        }
        for (std::size_t k = 0; k < command.file_count; ++k) {
            const char *path = command.files[k];
            const bool known = std::strcmp(path, "-") == 0 ? status_of_fd(0, status)
                                                            : status_of_path(path, status);
            if (long_file(status, known)) {
                return false;
            }
        }
    }
    return true;
}

int run_command(const CommandLine &command) noexcept
{
    Run run{command};
    for (int fd = 0; fd < 3; ++fd) {
        run.closed[static_cast<std::size_t>(fd)] = !is_open(fd);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (!run.closed[static_cast<std::size_t>(fd)]) {
            continue;
        }
        // Held open so that no file opened later is taken for a standard stream.
        const int held = open("/dev/null", O_RDWR);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
    take_signals();
    if (run.closed[1]) {
        end_with_write_error(EBADF);
    }
    std::uint64_t threads = command.threads;
    if (threads == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        threads = allowed_cpu_count();
        threads = threads != 0 ? threads : online > 0 ? static_cast<std::uint64_t>(online) : 1;
    }
    // Python's block: its bytes a thread on as many threads as asked, though at
    // most MOST_THREADS answer.
    run.block_bytes = BLOCK_BYTES * static_cast<std::size_t>(threads < 2 ? 2 : threads);
    run.threads = threads > MOST_THREADS ? MOST_THREADS : static_cast<std::size_t>(threads);

    if (command.header) {
        std::array<char, 160> header{};
        std::size_t size = 0;
        for (std::size_t k = 0; k < command.options.field_count; ++k) {
            const std::string_view name =
                LINE_FIELD_NAMES[static_cast<std::size_t>(command.options.fields[k])];
            if (k > 0) {
                header[size++] = '\t';
            }
            std::memcpy(header.data() + size, name.data(), name.size());
            size += name.size();
        }
        header[size++] = '\n';
        write_output(header.data(), size);
    }
    run.answer_arguments();
    // With neither domains nor files, standard input is read.
    if (command.domain_count == 0 && command.file_count == 0) {
        run.answer_standard_input();
    }
    for (std::size_t k = 0; k < command.file_count; ++k) {
        const char *path = command.files[k];
        if (std::strcmp(path, "-") == 0) {
            run.answer_standard_input();
        } else {
            run.answer_file(path);
        }
        look_for_interrupt();
    }
    return run.failures > 0 ? EXIT_FAILED : EXIT_OK;
}

} // namespace domainsuffix
