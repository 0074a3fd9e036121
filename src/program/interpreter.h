// Handing a command line over to the Python command line: the interpreter
// run as `python -P -m domainsuffix ARGS`, in place of this process, so that
// every message, status and the usage text are Python's own.
#pragma once

#include <cstddef>

namespace domainsuffix {

inline constexpr const char *PYTHON_VARIABLE = "DOMAINSUFFIX_PYTHON";

// Replaces the process with the interpreter: DOMAINSUFFIX_PYTHON when set,
// else python3.X, python3 or python beside this program's own file (venvs
// and installs put their scripts beside the interpreter), else python3.X or
// python3 on PATH; X is the minor version the package was built for.
// Returns only when none could be run, having said so on standard error;
// the caller's status is then an internal fault's.
void hand_over(char *const *argv, std::size_t argc) noexcept;

} // namespace domainsuffix
