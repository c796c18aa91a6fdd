// The process's table of open files, made large enough before any thread starts.
#pragma once

namespace tvr {

// The descriptors a run reserves room for at its start: the most that runs of some
// thousands of files hold open at once.
constexpr long kReservedDescriptors = 4096;

// Grows the table of open files to hold `count` descriptors (no more than the limit on
// open files allows) while the process has one thread. Grown later, with threads
// running, the system waits for every processor to pass a quiet point first, and every
// thread that opens or closes a file waits with it: tens of milliseconds each time.
void reserve_descriptor_table(long count);

}  // namespace tvr
