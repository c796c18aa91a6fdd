#include "driver/copy_job.h"

#include "driver/commit.h"
#include "driver/copy_streams.h"

namespace tvr {

CopyJob::CopyJob(const CopyShared& shared_, FileJob file_, std::string output_path_, std::uint64_t number_,
                 OutputFile::NameHint hint_)
    : FileWork(shared_, std::move(file_), std::move(output_path_), number_), hint(hint_) {}

// The copy is written beside its name, which it does not have yet.
void CopyJob::make(WorkerBuffers& buffers, Screen* screen, const std::atomic<bool>* stop,
                   const std::function<void()>& opened) {
    InputFile input;
    if (!open_input(input, opened)) return;
    if (!output.make(*shared.directory, file.found_name, input.mode(), hint, shared.unnamed_copies))
        return fail(MakeCopy, output.error());

    // A copy that replaces a file must be on the disk first; done here, on many
    // threads at once, the system writes many copies in one go.
    rewrite_into(output, input, buffers, screen, stop, [&](ByteSink& sink) {
        if (!output.name_taken() || (stop && stop->load()) || sink.sync()) return true;
        fail(Sync, sink.error());
        return false;
    });
}

void CopyJob::fail(Failure f, int error_number) {
    FileWork::fail(f, error_number);
    output.discard();
}

void CopyJob::start_again() {
    output.discard();
    FileWork::start_again();
}

bool CopyJob::commit(Run& run, bool alone, WorkerBuffers&) { return commit_copy(run, *this, alone); }

}  // namespace tvr
