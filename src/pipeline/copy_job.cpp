#include "pipeline/copy_job.h"

#include "pipeline/commit.h"
#include "pipeline/copy_streams.h"

namespace tvr {

CopyJob::CopyJob(const CopyShared& shared_, FoundFile file_, std::string output_path_, std::uint64_t number_,
                 OutputFile::NameHint hint_)
    : FileWork(shared_, std::move(file_), std::move(output_path_), number_), hint(hint_) {}

// The copy is written beside its name, which it does not have yet.
void CopyJob::make(WorkerBuffers& buffers, WorkWatch& watch) {
    InputFile input;
    if (!open_input(input, watch)) return;
    if (!output.make(*shared.directory, file.found_name, input.mode(), hint, shared.unnamed_copies))
        return fail(MakeCopy, output.error());

    // A copy that replaces a file must be on the disk before it takes the name: its
    // writing back starts now, and the run's own thread waits for it with the copies
    // around it, all at once.
    rewrite_into(output, input, buffers, watch, [&](ByteSink&) {
        if (output.name_taken()) output.start_writeback();
        return true;
    });
}

OutputFile* CopyJob::copy_to_sync() { return failure == None && output.needs_sync() ? &output : nullptr; }

void CopyJob::fail(Failure f, int error_number) {
    FileWork::fail(f, error_number);
    output.discard();
}

void CopyJob::start_again() {
    output.discard();
    FileWork::start_again();
}

bool CopyJob::commit(CommitContext& at, bool alone, WorkerBuffers&) { return commit_copy(at, *this, alone); }

}  // namespace tvr
