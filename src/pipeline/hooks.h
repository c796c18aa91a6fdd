// What the processing pass can be given besides the run's own choices: its sizes and
// threads, the streams each file goes through and the disk that keeps what is written.
// A run takes the system's; a test hands in a bad disk, a full one or a slow one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/rewriter.h"
#include "engine/streams.h"
#include "parallel/chunked_rewrite.h"
#include "platform/files.h"

namespace tvr {

// Files at least this large are read, searched and written at once, on three threads:
// below it, starting the threads costs more than the overlap saves.
constexpr std::uint64_t kOverlapFrom = 2 << 20;

// The streams each file's work reads and writes through: the file's own, unless another
// stands around it. Called on any thread.
struct StreamFactory {
    virtual ~StreamFactory() = default;
    // What the number-th file of the run (from 1) is read through: `file` itself, or a
    // source kept in `held` that reads it.
    virtual ByteSource& source(ByteSource& file, std::uint64_t number, std::unique_ptr<ByteSource>& held) const {
        (void)number, (void)held;
        return file;
    }
    // What its output is written through, the same way.
    virtual ByteSink& sink(ByteSink& file, std::uint64_t number, std::unique_ptr<ByteSink>& held) const {
        (void)number, (void)held;
        return file;
    }
};

// How what the run writes is put on the disk, and how the new contents of files changed
// in place take their names. input_name is the name the user knows the input by, for a
// disk that keeps some files and not others. Called on any thread.
struct DiskSync {
    virtual ~DiskSync() = default;
    // Puts one copy, written whole, on the disk: 0, or the system's error.
    virtual int sync_copy(OutputFile& copy, const std::string& input_name) const;
    // Puts everything written on the directory's file system on the disk, with one wait.
    virtual int sync_file_system(const OutputDirectory& directory) const;
    // Whether a sync of its file system that succeeded holds this input's copy too.
    virtual bool file_system_keeps(const std::string& input_name) const;
    // Puts a staged new content, open as fd since it was made, on the disk.
    virtual int sync_staged(int fd, const std::string& input_name) const;
    // Swaps the names of the staged new content temp and of its input leaf, both in
    // dir_fd: 0, or the system's error (EINVAL where the file system cannot swap names).
    virtual int swap_staged(int dir_fd, const std::string& temp, const std::string& leaf,
                            const std::string& input_name) const;
    // Renames from over to, both in dir_fd, for the input input_name: where names cannot
    // be swapped, a new content over its input, and an input back over it.
    virtual int rename_staged(int dir_fd, const std::string& from, const std::string& to,
                              const std::string& input_name) const;
    // Puts the entries of the directory dir_fd, where input_name lies, on the disk.
    virtual int sync_staged_directory(int dir_fd, const std::string& input_name) const;
};

struct PipelineHooks {
    std::size_t block_size = kBlockSize;
    std::size_t output_buffer = kOutputSize;
    unsigned threads = 0;  // files rewritten at once; 0 for as many as the processors, at most 8
    std::uint64_t overlap_from = kOverlapFrom;  // files this large are read, searched and written at once
    std::size_t chunk_size = kChunkSize;  // such a file's search is split over threads in chunks of this size
    // Which chunks of such a file its own thread searches, by their number from 0; empty
    // for the run's own choice (ChunkedSettings::own_chunk).
    std::function<bool(std::uint64_t)> own_chunk;
    // False: every copy gets a temporary name, as where the file system has no unnamed files.
    bool unnamed_copies = true;
    std::shared_ptr<const StreamFactory> streams;  // none: the files' own
    std::shared_ptr<const DiskSync> disk;          // none: the system's
};

}  // namespace tvr
