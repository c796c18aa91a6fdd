// Part of tvr186 only. Compiled for the baseline instruction set and run before any
// other code of the program, so that a processor without the newer instructions gets a
// message instead of an illegal instruction.
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "platform/cpu_check.h"

namespace tvr {

namespace {

#if defined(__x86_64__)
CpuFeatures read_features() {
    CpuFeatures f;
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d)) f.leaf1_ecx = c;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d)) f.ext1_ecx = c;
    return f;
}

void check_processor(int, char**, char**) {
    if (has_level_two(read_features())) return;
    if (::write(2, kCpuMessage, sizeof kCpuMessage - 1) < 0) _exit(1);
    _exit(1);
}

// Runs before every constructor of the program.
__attribute__((section(".preinit_array"), used)) void (*const tvr_check_processor)(int, char**, char**) =
    check_processor;
#endif

}  // namespace

}  // namespace tvr
