#include "pipeline/diff_job.h"

#include <cerrno>

#include "pipeline/copy_streams.h"
#include "pipeline/failures.h"
#include "pipeline/shown_watch.h"

namespace tvr {

namespace {

// Memory for diffs stays bounded: each hunk under this many bytes, and each file's diff
// kept while it waits for its turn under that many (a few dozen wait at once).
constexpr std::size_t kMostHunk = 4 << 20;
constexpr std::size_t kMostKept = 256 << 10;

// The input file as it was, read again at any offset beside the rewriter's reads.
class FileBytes : public OldBytes {
public:
    explicit FileBytes(InputFile& file) : file_(file) {}
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
        return file_.read_at(into, n, offset);
    }

private:
    InputFile& file_;
};

// Both the count and the diff are told of each replacement.
struct BothObservers : ReplacementObserver {
    BothObservers(ReplacementObserver& first, ReplacementObserver& second) : a(first), b(second) {}
    bool replaced(const ReplacedBatch& batch) override {
        const bool go_on = a.replaced(batch);
        return b.replaced(batch) && go_on;
    }
    ReplacementObserver& a;
    ReplacementObserver& b;
};

// A diff of one line, about the file as a whole.
DiffText one_line(DiffText::Kind kind, const std::string& path) {
    DiffText text;
    text.add(kind, path);
    return text;
}

}  // namespace

bool DiffJob::diff(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch,
                   const std::function<void(DiffText&)>& each_hunk, bool& too_long) {
    FileBytes old(input);
    DiffBuilder builder(old, shared.pattern->replacement, file.input_path, kMostHunk, each_hunk);
    ReplacementCount count;
    BothObservers both(count, builder);
    NoSink sink;
    RewriteResult result;
    if (!rewrite(input, sink, false, buffers, watch, both, result)) return false;
    if (!builder.finish()) {
        fail(Read, input.error());
        return false;
    }
    replacements = count.count;
    too_long = builder.too_long();
    return true;
}

// The preview of a change in place: what -i leaves alone (a link, a binary file) is left
// out; with --binary, a binary file's change is one line.
void DiffJob::make(WorkerBuffers& buffers, WorkWatch& watch) {
    InputFile input;
    if (!open_itself(input, buffers, watch)) return;
    if (binary_left_alone(input, buffers, watch) || failure != None) return;
    // A zero byte among the first bytes makes the file a binary one: no lines to show.
    // Unless --binary, the look just taken found none.
    std::uint8_t head[kBinaryLook];
    const long long got = shared.binary_as_text ? input.read_at(head, sizeof head, 0) : 0;
    if (got < 0) return fail(Read, input.error());
    if (got > 0 && looks_binary(head, std::size_t(got))) {
        ReplacementCount count;
        NoSink sink;
        RewriteResult result;
        if (!rewrite(input, sink, false, buffers, watch, count, result)) return;
        replacements = count.count;
        shown_ = replacements > 0 ? Shown::Binary : Shown::Nothing;
        return;
    }
    bool overflow = false, too_long = false;
    const auto keep = [&](DiffText& hunk) {
        if (overflow) return;
        if (kept_.bytes.size() + hunk.bytes.size() > kMostKept) {
            overflow = true;
            kept_ = DiffText{};
            return;
        }
        kept_.bytes += hunk.bytes;
        kept_.lines.insert(kept_.lines.end(), hunk.lines.begin(), hunk.lines.end());
    };
    if (!diff(input, buffers, watch, keep, too_long)) return;
    if (too_long) {
        shown_ = Shown::Differs;
        kept_ = DiffText{};
    } else {
        shown_ = overflow ? Shown::Again : kept_.empty() ? Shown::Nothing : Shown::Kept;
    }
}

void DiffJob::start_again() {
    shown_ = Shown::Nothing;
    kept_ = DiffText{};
    FileWork::start_again();
}

bool DiffJob::commit(CommitContext& at, bool, WorkerBuffers& own) {
    end_on_input_failure(at, *this);
    if (failure == Read) fail_file(at.screen, Fault::ReadInput, file.input_name, output_path, error);
    if (left_alone) {
        count_left_alone(at, *this);
        return true;
    }
    Reporter& report = *at.screen.reporter;
    switch (shown_) {
    case Shown::Nothing:
        break;
    case Shown::Kept:
        report.file_diff(kept_);
        break;
    case Shown::Binary:
        report.file_diff(one_line(DiffText::Binary, file.input_path));
        break;
    case Shown::Differs:
        report.file_diff(one_line(DiffText::Differs, file.input_path));
        break;
    case Shown::Again: {
        // Shown as it is made: it was found whole, and no hunk too long to hold.
        InputFile input;
        bool too_long = false;
        ShownWatch watch(at.screen, *this);
        if (open_itself(input, own, watch))
            diff(input, own, watch, [&](DiffText& hunk) { report.file_diff(hunk); }, too_long);
        if (failure == Gone) fail(OpenInput, ENOENT);  // it was there a moment ago
        end_on_input_failure(at, *this);
        if (failure == Read) fail_file(at.screen, Fault::ReadInput, file.input_name, output_path, error);
        if (too_long) report.file_diff(one_line(DiffText::Differs, file.input_path));
        break;
    }
    }
    // What the diff showed of this file is out before the next one's.
    check_output_stream(at.screen);
    count_file(at, *this);
    return true;
}

}  // namespace tvr
