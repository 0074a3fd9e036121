// A command line taken by this program, run as the Python command line runs
// it: the header, the arguments' answers, then each input through the file
// loop of src/cli, with its messages and exit statuses.
#pragma once

#include "program/command_line.h"

namespace domainsuffix {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1; // a line skipped, an input unreadable, output cut short
inline constexpr int EXIT_INTERRUPTED = 130;

// Whether this program runs the command line itself: Python draws the
// progress bar and serves a terminal, on standard output (each line
// answered before the next is read) or on standard input when it is read.
bool runs_here(const CommandLine &command) noexcept;

// The exit status of the run; standard streams that were closed are held
// open on /dev/null first, as Python does.
int run_command(const CommandLine &command) noexcept;

} // namespace domainsuffix
