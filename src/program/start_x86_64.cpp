// The program's entry point, in place of the C library's crt1.o, whose call
// of __libc_start_main binds the symbol version of the glibc it was built
// with (2.34 here), newer than the wheels' manylinux_2_17 tag allows. This
// one calls the version every glibc since 2.2.5 has, with no initialiser:
// glibc 2.34 and newer then runs the program's constructors itself, older
// ones run none, and the program has none (only constant-initialised data).
// Built without link-time optimisation: a .symver directive binds only the
// references of its own assembly unit.
#include <unistd.h> // defines __GLIBC__

#if defined(__x86_64__) && defined(__GLIBC__)

__asm__(".symver __libc_start_main,__libc_start_main@GLIBC_2.2.5");

// Marks the program as using the C library's current stdio ABI, as crt1.o does.
extern "C" {
extern const int _IO_stdin_used;
__attribute__((used)) const int _IO_stdin_used = 0x20001;
}

// The kernel's start: argc, argv and the environment on the stack, the
// dynamic linker's finaliser in %rdx.
__asm__(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    .cfi_startproc
    .cfi_undefined rip
    xorl %ebp, %ebp
    movq %rdx, %r9
    popq %rsi
    movq %rsp, %rdx
    andq $-16, %rsp
    pushq %rax
    pushq %rsp
    xorl %r8d, %r8d
    xorl %ecx, %ecx
    leaq main(%rip), %rdi
    call *__libc_start_main@GOTPCREL(%rip)
    hlt
    .cfi_endproc
    .size _start, . - _start
)");

#endif
