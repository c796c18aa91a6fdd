// The names the output directory will hold when a copy comes to take its name: those it
// held when the processing pass began, and those of the copies given since. A copy
// that will replace a file must be on the disk before it takes the name; knowing it in
// advance lets the copy be synced on a worker thread, and spares a look-up per file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tvr {

// Names are kept as 64-bit hashes: a name wrongly taken for a taken one costs only a
// sync. Past a bound on memory it knows nothing any more, and says so.
class TakenNames {
public:
    // Reads the directory, showing each name to also as well; a directory that cannot
    // be read leaves nothing known.
    void start(const OutputDirectory& dir, const std::function<void(const char*)>& also = {});
    // Whether name is taken, as far as is known, before this copy; from now on it is.
    OutputFile::NameHint note(const std::string& name);

private:
    bool add(const char* name, std::size_t size);  // true when it was there already
    void grow();

    std::vector<std::uint64_t> slots_;  // 0 for an empty slot
    std::size_t used_ = 0;
    bool known_ = false;
};

}  // namespace tvr
