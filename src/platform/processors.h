// How many processors this process may run on.
#pragma once

namespace tvr {

// The processors in this process's affinity mask, at least 1.
unsigned processors_available();

}  // namespace tvr
