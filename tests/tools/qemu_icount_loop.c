// The instruction counter's known program: for every TAG:TURNS argument, a loop of two instructions
// run TURNS times between two marks of TAG, the first starting a profile and the second writing it.
// From the instruction after the first mark's system call up to and including the second's, the
// program executes exactly 2 * TURNS + 3 instructions, one block of two of them TURNS times, all
// inside counted_loop. tests/tools/qemu_icount_test.sh runs it under the plugin.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#if !defined(__arm__) || defined(__thumb__)
#error "the known program is 32-bit ARM code (build it with -marm)"
#endif

void counted_loop(unsigned long turns, unsigned long tag);

// r4: turns left, r5: the tag, r7: the mark's system call number (4095).
__asm__(
    ".syntax unified\n"
    ".text\n"
    ".global counted_loop\n"
    ".type counted_loop, %function\n"
    "counted_loop:\n"
    "  push {r4, r5, r7, lr}\n"
    "  mov r4, r0\n"
    "  mov r5, r1\n"
    "  movw r7, #4095\n"
    "  mov r0, r5\n"
    "  mov r1, #1\n"
    "  svc #0\n"
    "1:\n"
    "  subs r4, r4, #1\n"
    "  bne 1b\n"
    "  mov r0, r5\n"
    "  mov r1, #2\n"
    "  svc #0\n"
    "  pop {r4, r5, r7, pc}\n"
    ".size counted_loop, .-counted_loop\n");

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* end = NULL;
        errno = 0;
        const unsigned long tag = strtoul(argv[i], &end, 10);
        char* turns_end = NULL;
        const unsigned long turns = *end == ':' ? strtoul(end + 1, &turns_end, 10) : 0;
        if (errno != 0 || end == argv[i] || turns == 0 || turns_end == end + 1 || *turns_end != '\0') {
            fprintf(stderr, "usage: qemu_icount_loop TAG:TURNS... (TURNS at least 1), not '%s'\n", argv[i]);
            return 2;
        }
        counted_loop(turns, tag);
    }
    return 0;
}
