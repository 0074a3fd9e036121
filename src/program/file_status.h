// A file's status by the kernel's own call. glibc 2.33 gave fstat and stat
// symbols of that version, newer than the wheels' manylinux_2_17 tag allows;
// on x86-64 the kernel's record is glibc's struct stat.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace domainsuffix {

inline bool status_of_fd(int fd, struct stat &status) noexcept
{
#if defined(__x86_64__) && defined(SYS_fstat)
    return syscall(SYS_fstat, fd, &status) == 0;
#else
    return fstat(fd, &status) == 0;
#endif
}

inline bool status_of_path(const char *path, struct stat &status) noexcept
{
#if defined(__x86_64__) && defined(SYS_newfstatat)
    return syscall(SYS_newfstatat, AT_FDCWD, path, &status, 0) == 0;
#else
    return stat(path, &status) == 0;
#endif
}

} // namespace domainsuffix
