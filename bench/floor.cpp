// The floor of the job, for the benchmark: the figure, precomputed, leaves in one write(2) and the
// process exits, with no C library and no start-up code. x86-64 only, as the benchmark is run
// natively there; figure.h is made from the expected figure.
#include "figure.h"

extern "C" [[noreturn]] void _start()
{
    long written = 1; // write(2)
    asm volatile("syscall"
                 : "+a"(written)
                 : "D"(1L), "S"(figure), "d"(sizeof figure)
                 : "rcx", "r11", "memory");
    asm volatile("syscall" : : "a"(60L), "D"(0L) : "rcx", "r11", "memory"); // exit(2)
    __builtin_unreachable();
}
