// One input file rewritten into the output directory, with its progress line.
#include "driver/file_specs.h"

#include "engine/rewriter.h"
#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "driver/progress.h"
#include <cerrno>

namespace tvr {

namespace {

// The input as the rewriter reads it. Each block is a moment to notice a signal and to
// let the screen catch up.
class FileSource : public ByteSource {
public:
    FileSource(Run& run, InputFile& file) : run_(run), file_(file), left_(run.hooks.streams.fail_read_after) {
        progress_.size = file.size();
    }

    long long read(std::uint8_t* into, std::size_t n) override {
        check_signals(run_.screen);
        show_file_progress(run_.screen, progress_);
        kit_tick(run_.screen.kit);
        if (run_.hooks.read_pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(run_.hooks.read_pause_ms));
        if (left_ >= 0) {
            if (left_ == 0) return -1;
            if (std::size_t(left_) < n) n = std::size_t(left_);
        }
        const long long got = file_.read(into, n);
        if (left_ > 0 && got > 0) left_ -= got;
        if (got > 0) progress_.done += std::uint64_t(got);
        return got;
    }
    bool seek(std::uint64_t offset) override { return file_.seek(offset); }

private:
    Run& run_;
    InputFile& file_;
    long long left_;
    FileProgress progress_;
};

class FileSink : public ByteSink {
public:
    FileSink(OutputFile& file, long long fail_after) : file_(file), left_(fail_after) {}

    bool write(const std::uint8_t* bytes, std::size_t n) override {
        if (left_ >= 0) {
            if (std::size_t(left_) < n) {
                file_.write(bytes, std::size_t(left_));
                left_ = 0;
                return false;
            }
            left_ -= (long long)n;
        }
        return file_.write(bytes, n);
    }

    bool write_pieces(const Piece* pieces, std::size_t count) override {
        if (left_ >= 0) return ByteSink::write_pieces(pieces, count);  // the fault seam counts each piece
        const std::uint8_t* data[64];
        std::size_t sizes[64];
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min<std::size_t>(count - done, 64);
            for (std::size_t i = 0; i < n; ++i) {
                data[i] = pieces[done + i].data;
                sizes[i] = pieces[done + i].size;
            }
            if (!file_.write_runs(data, sizes, n)) return false;
            done += n;
        }
        return true;
    }

private:
    OutputFile& file_;
    long long left_;
};

}  // namespace

void rewrite_file(Run& run) {
    Kit& kit = run.screen.kit;
    // The name padded to twelve bytes, as %-12s would.
    const std::size_t shown = run.found_name.size();
    window_put_marked(kit, MarkedText("Searching file -->")
                               .data(run.found_name)
                               .text(std::string(shown < 12 ? 12 - shown : 0, ' ')));

    InputFile input;
    if (!input.open(run.input_path)) fail_with_cause(run, run.input_name, input.error(), "error opening input file.");
    run.output_path.text.resize(run.output_path.prefix_length);
    run.output_path.text += run.found_name;
    OutputFile output;
    switch (output.create(run.output_directory, run.found_name, input.id(), input.mode())) {
    case OutputFile::Ready:
        break;
    case OutputFile::IsInput:
        fail_run(run.screen, 1, "Output file is the input file itself.");
    case OutputFile::Failed:
        fail_with_cause(run, run.output_path.text, output.error(), "error opening output file.");
    }

    FileSource source(run, input);
    FileSink sink(output, run.hooks.streams.fail_write_after);
    const RewriteResult result = rewrite_stream(*run.pattern, source, sink, *run.buffers);
    if (result.status == RewriteResult::ReadError)
        fail_with_cause(run, run.input_name, input.error(), "error reading input file.");
    if (run.found_name.find('/') != std::string::npos && !run.output_directory.make_parents(run.found_name)) {
        note_failure_cause(run.screen, run.output_path.text, errno);
        fail_run(run.screen, 1, "error opening output file.");
    }
    // The log of the copies made so far is written before this one takes its name.
    check_output_stream(run.screen);
    if (result.status == RewriteResult::WriteError || !output.commit())
        fail_with_cause(run, run.output_path.text, output.error(), "error writing output file.");

    window_printf(kit, "  %6llu replacement%s\n", (unsigned long long)result.replacements,
                  result.replacements == 1 ? "" : "s");
}

}  // namespace tvr
