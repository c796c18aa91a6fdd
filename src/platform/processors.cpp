/*
 * Counts the set bits of the calling thread's affinity mask.
 */
#include "platform/processors.h"

#include <sched.h>

namespace tvr {

unsigned processors_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This also fails where the kernel's mask outgrows cpu_set_t.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? unsigned(n) : 1;
}

}  // namespace tvr
