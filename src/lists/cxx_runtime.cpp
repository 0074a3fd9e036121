// The C++ runtime's throwing functions that the builder's containers call,
// in place of the runtime's own: the runtime's bring in its exception
// classes and strings, whose code needs a newer C library than the wheel's
// manylinux policy allows. Every failure they report, a length or index out
// of range included, can only be the list's size here, so each throws
// std::bad_alloc, which build_run_time_list reports as out of memory.
#include <new>

namespace std {

[[noreturn]] void __throw_bad_alloc()
{
    throw bad_alloc();
}

[[noreturn]] void __throw_bad_array_new_length()
{
    throw bad_array_new_length();
}

[[noreturn]] void __throw_length_error(const char *)
{
    throw bad_alloc();
}

[[noreturn]] void __throw_logic_error(const char *)
{
    throw bad_alloc();
}

[[noreturn]] void __throw_out_of_range(const char *)
{
    throw bad_alloc();
}

[[noreturn]] void __throw_out_of_range_fmt(const char *, ...)
{
    throw bad_alloc();
}

[[noreturn]] void __throw_invalid_argument(const char *)
{
    throw bad_alloc();
}

} // namespace std
