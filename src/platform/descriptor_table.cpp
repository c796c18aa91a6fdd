#include "platform/descriptor_table.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tvr {

void reserve_descriptor_table(long count) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur != RLIM_INFINITY && long(limit.rlim_cur) < count) count = long(limit.rlim_cur);
    if (count < 2) return;
    // A descriptor as high as the table is to reach makes the system grow it; the table
    // stays that large once the descriptor is closed.
    const int any = open("/", O_PATH | O_CLOEXEC);
    if (any < 0) return;
    const int high = fcntl(any, F_DUPFD_CLOEXEC, int(count - 1));
    if (high >= 0) close(high);
    close(any);
}

}  // namespace tvr
