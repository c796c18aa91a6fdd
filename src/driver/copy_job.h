// One file's copy: made on any thread, without its name, and given its name on the run's
// own thread when its turn comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/ordered_pool.h"
#include "driver/run.h"
#include "engine/rewriter.h"
#include "platform/files.h"
#include "screen/screen.h"

namespace tvr {

// One worker's buffers, used again for every file it rewrites.
struct WorkerBuffers {
    std::optional<RewriteBuffers> rewrite;
    std::size_t capacity = 0;        // the largest block rewrite can take
    std::optional<RewriteBuffers> overlapped;  // for large files: several smaller blocks
    std::vector<std::uint8_t> held;  // the small writes of a copy, gathered into one
};

// What every copy of the run shares; nothing in it changes while copies are made.
struct CopyShared {
    const Pattern* pattern = nullptr;
    const OutputDirectory* directory = nullptr;
    std::size_t largest_block = kBlockSize;
    std::uint64_t overlap_from = kOverlapFrom;
    std::size_t output_buffer = kOutputSize;
    bool unnamed_copies = true;
    RunHooks::SourceAround source_around;
    RunHooks::SinkAround sink_around;
};

struct CopyJob : PoolJob {
    // Where a copy stopped; the run ends with the message that belongs to it.
    // Gone: the input is not there any more (or is a link the walk leaves out), and is
    // simply not rewritten. Stopped: the run is ending.
    enum Failure { None, Gone, Stopped, NoMemory, OpenInput, MakeCopy, Read, Write, Sync };

    // number: the file's place in the run, from 1; hint: whether its name will be taken
    // when it comes to take it.
    CopyJob(const CopyShared& shared, FileJob file, std::string output_path, std::uint64_t number,
            OutputFile::NameHint hint);

    void work(unsigned worker, const std::atomic<bool>& stop) noexcept override;
    // Reads the input and writes the copy, which stays without its name. opened, when
    // given, is called once the input is opened or has failed to open, unless it is gone.
    void copy(WorkerBuffers& buffers, Screen* screen, const std::atomic<bool>* stop,
              const std::function<void()>& opened = {});
    // Made again from the start, on the run's own thread: the last copy is dropped.
    void start_again();

    const CopyShared& shared;
    WorkerBuffers* buffers_of = nullptr;
    const FileJob file;
    const std::string output_path;  // the copy's name as the user knows it, for messages
    const std::uint64_t number;
    const OutputFile::NameHint hint;

    Failure failure = None;
    int error = 0;  // the system's reason for the failure, 0 when it gave none
    FileId input_id;
    std::atomic<std::uint64_t> size{0};       // as the system reported it at opening
    std::atomic<std::uint64_t> bytes_read{0};  // so far
    std::atomic<bool> is_open{false};         // the input is open: its line may show
    bool again = false;  // dropped to make room: to be made again when its turn comes
    OutputFile output;
    std::uint64_t replacements = 0;

private:
    void fail(Failure f, int error_number);
};

}  // namespace tvr
