// Writing every byte to a descriptor, however the system cuts the writes up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvr {

// Writes all size bytes at data to fd, going on after a short or interrupted write; 0,
// or the system's reason when it refuses (EIO when it takes nothing without one; EINTR
// when a signal that ends the run came while it waited).
int write_all(int fd, const void* data, std::size_t size);
inline int write_all(int fd, const std::string& bytes) { return write_all(fd, bytes.data(), bytes.size()); }
// Writes count runs of bytes, in order, with as few system calls as it can, going on
// after a short write; 0, or the system's reason. An interrupted write goes on unless
// a signal of the run's came: then EINTR, for the run to end as the signal says.
int write_runs_all(int fd, const std::uint8_t* const* data, const std::size_t* sizes, std::size_t count);

}  // namespace tvr
