// One file's copy: made on any thread without its name, and given its name in the
// output directory on the run's own thread when its turn comes.
#pragma once

#include "pipeline/file_work.h"

namespace tvr {

struct CopyJob : FileWork {
    // hint: whether its name will be taken when it comes to take it.
    CopyJob(const CopyShared& shared, FoundFile file, std::string output_path, std::uint64_t number,
            OutputFile::NameHint hint);

    void make(WorkerBuffers& buffers, WorkWatch& watch) override;
    void start_again() override;
    bool commit(CommitContext& at, bool alone, WorkerBuffers& own) override;
    OutputFile* copy_to_sync() override;

    const OutputFile::NameHint hint;
    OutputFile output;

private:
    void fail(Failure f, int error_number) override;
};

}  // namespace tvr
