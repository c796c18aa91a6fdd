// One file's copy: made on any thread without its name, and given its name in the
// output directory on the run's own thread when its turn comes.
#pragma once

#include "driver/file_work.h"

namespace tvr {

struct CopyJob : FileWork {
    // hint: whether its name will be taken when it comes to take it.
    CopyJob(const CopyShared& shared, FileJob file, std::string output_path, std::uint64_t number,
            OutputFile::NameHint hint);

    void make(WorkerBuffers& buffers, Screen* screen, const std::atomic<bool>* stop,
              const std::function<void()>& opened = {}) override;
    void start_again() override;
    bool commit(Run& run, bool alone, WorkerBuffers& own) override;
    OutputFile* copy_to_sync() override;

    const OutputFile::NameHint hint;
    OutputFile output;

private:
    void fail(Failure f, int error_number) override;
};

}  // namespace tvr
