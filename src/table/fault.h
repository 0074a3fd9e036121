// A broken-table report: what was wrong and where the reader noticed it.
// Readers return one instead of an answer; the Python boundary turns it into
// the internal-failure exception. Never thrown.
#pragma once

namespace domainsuffix {

// Where a fault was noticed. The builtins serve gcc and clang alike (clang 14
// with libstdc++ 12 has no std::source_location).
class SourcePlace {
public:
    static constexpr SourcePlace current(const char *file = __builtin_FILE(),
                                         unsigned line = __builtin_LINE(),
                                         const char *function = __builtin_FUNCTION()) noexcept
    {
        return SourcePlace{file, line, function};
    }

    constexpr SourcePlace() noexcept = default;
    constexpr const char *file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char *function_name() const noexcept { return function_; }

private:
    constexpr SourcePlace(const char *file, unsigned line, const char *function) noexcept
        : file_(file), line_(line), function_(function)
    {
    }

    const char *file_ = "";
    unsigned line_ = 0;
    const char *function_ = "";
};

struct Fault {
    const char *text = nullptr;  // null: no fault
    SourcePlace where{};

    explicit operator bool() const noexcept { return text != nullptr; }
};

constexpr Fault make_fault(const char *text,
                           SourcePlace where = SourcePlace::current()) noexcept
{
    return Fault{text, where};
}

}  // namespace domainsuffix
