// The table of open files grown at the start: no descriptor is left open by it, whatever
// the limit on open files, and the descriptors below the room reserved stay free.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/descriptor_table.h"

namespace tvr {
namespace {

// The descriptors open now, as the system lists them.
std::set<int> open_descriptors() {
    std::set<int> open;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::stoi(e->d_name) != own) open.insert(std::stoi(e->d_name));
        closedir(d);
    }
    return open;
}

TEST(DescriptorTable, ReservingLeavesNothingOpen) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const rlim_t soft : {rlim_t(16), rlim_t(200), saved.rlim_cur}) {
        SCOPED_TRACE(soft);
        struct rlimit limit = saved;
        limit.rlim_cur = std::min(soft, saved.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        const std::set<int> before = open_descriptors();
        for (const long count : {0L, 1L, 64L, kReservedDescriptors, 1L << 20}) reserve_descriptor_table(count);
        EXPECT_EQ(open_descriptors(), before);
        // The lowest free descriptor is handed out as before.
        int lowest = 0;
        while (before.count(lowest)) ++lowest;
        const int next = open("/", O_PATH | O_CLOEXEC);
        EXPECT_EQ(next, lowest);
        if (next >= 0) close(next);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace tvr
