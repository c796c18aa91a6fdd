// Writing every byte to a descriptor, however the system cuts the writes up.
#pragma once

#include <cstddef>
#include <string>

namespace tvr {

// Writes all size bytes at data to fd, going on after a short or interrupted write; 0,
// or the system's reason when it refuses (EIO when it takes nothing without one; EINTR
// when a signal that ends the run came while it waited).
int write_all(int fd, const void* data, std::size_t size);
inline int write_all(int fd, const std::string& bytes) { return write_all(fd, bytes.data(), bytes.size()); }

}  // namespace tvr
