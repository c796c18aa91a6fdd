#include "pipeline/review_job.h"

#include "engine/change_view.h"
#include "pipeline/copy_streams.h"
#include "pipeline/failures.h"
#include "platform/signals.h"
#include "screen/reporter.h"

namespace tvr {

namespace {

// The file as it is, read at offsets beside the rewriter's reads.
class InputBytes : public OldBytes {
public:
    explicit InputBytes(InputFile& file) : file_(file) {}
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
        return file_.read_at(into, n, offset);
    }

private:
    InputFile& file_;
};

// The run's own thread asks and waits for the user: a signal stops it, and so does an
// answer that settles the rest of the file, which then need not be read.
class AskingWatch : public WorkWatch {
public:
    bool go_on(std::uint64_t) override { return !ending() && !(settled && *settled); }
    bool ending() const override { return pending_signal() != 0; }
    const bool* settled = nullptr;
};

// The watch of a look ahead: it only tells whether the run is ending, so that nothing
// of the file shows; the pass that writes shows its progress line.
class LookingAhead : public WorkWatch {
public:
    explicit LookingAhead(WorkWatch& watch) : watch_(watch) {}
    bool go_on(std::uint64_t) override { return !watch_.ending(); }
    bool ending() const override { return watch_.ending(); }

private:
    WorkWatch& watch_;
};

// Asks about each change in turn, until an answer settles the rest of the file; keeps
// every answer.
class AskingChooser : public MatchChooser {
public:
    AskingChooser(Reporter& reporter, ChangeReader& lines, const Pattern& pattern, const std::string& path)
        : reporter_(reporter), lines_(lines), pattern_(pattern), path_(path) {}

    Choice choose(std::uint64_t start, std::uint64_t end, std::uint32_t pair) override {
        if (settled) return answers.rest;
        const std::string& replacement = pattern_.many() ? pattern_.pairs.replacements[pair] : pattern_.replacement;
        ChangeView view;
        if (!lines_.view(start, end, replacement, view)) {
            read_failed = true;
            settle(Leave);
            return Leave;
        }
        switch (reporter_.review(path_, view)) {
        case ReviewAnswer::Take:
            answers.add(Take);
            return Take;
        case ReviewAnswer::Leave:
            answers.add(Leave);
            return Leave;
        case ReviewAnswer::TakeFile:
            return settle(Take);
        case ReviewAnswer::LeaveFile:
            return settle(Leave);
        case ReviewAnswer::TakeAll:
            ends_review = true;
            return settle(Take);
        case ReviewAnswer::Stop:
            ends_review = true;
            return settle(Leave);
        }
        return Leave;
    }

    MatchAnswers answers;
    bool ends_review = false;  // A or q: no more questions in the run
    bool read_failed = false;
    bool settled = false;      // every later change of the file has its answer

private:
    // This change and every later one in the file get the same answer.
    Choice settle(Choice choice) {
        answers.add(choice);
        answers.rest = choice;
        settled = true;
        return choice;
    }

    Reporter& reporter_;
    ChangeReader& lines_;
    const Pattern& pattern_;
    const std::string& path_;
};

}  // namespace

ReviewJob::ReviewJob(const CopyShared& shared_, FoundFile file_, std::string output_path_, std::uint64_t number_,
                     Review& review, bool itself)
    : FileWork(shared_, std::move(file_), std::move(output_path_), number_), review_(review), itself_(itself) {}

bool ReviewJob::open_as_written(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch) {
    if (!itself_) return open_input(input, watch);
    if (!open_itself(input, buffers, watch)) return false;
    return !binary_left_alone(input, buffers, watch) && failure == None;
}

void ReviewJob::make(WorkerBuffers& buffers, WorkWatch& given) {
    LookingAhead watch(given);
    InputFile input;
    if (!open_as_written(input, buffers, watch)) return;
    has_replacement(input, buffers, watch, has_change_);
}

bool ReviewJob::commit(CommitContext& at, bool, WorkerBuffers& own) {
    end_on_input_failure(at, *this);
    if (failure == Read) fail_file(at.screen, Fault::ReadInput, file.input_name, output_path, error);
    if (left_alone || !has_change_ || review_.over()) return true;
    // Read again from its start here, where the user is asked.
    InputFile input;
    AskingWatch watch;
    if (!open_as_written(input, own, watch)) {
        if (failure == Gone) return true;  // gone since: the pass that writes will not find it either
        end_on_input_failure(at, *this);
        if (failure == Read) fail_file(at.screen, Fault::ReadInput, file.input_name, output_path, error);
        return true;
    }
    const FileStamp stamp = FileStamp::of(input.status());
    // A file met twice is asked about once.
    if (const MatchAnswers* earlier = review_.earlier(stamp)) {
        const MatchAnswers same = *earlier;
        review_.record(file.input_path, stamp, same);
        return true;
    }
    const Pattern& pattern = *shared.pattern;
    if (!own.rewrite || own.capacity < shared.largest_block) {
        own.rewrite.reset();
        own.rewrite.emplace(pattern, shared.largest_block, shared.output_buffer);
        own.capacity = shared.largest_block;
    }
    own.rewrite->block = own.capacity;
    InputBytes bytes(input);
    ChangeReader lines(bytes);
    AskingChooser asker(*at.screen.reporter, lines, pattern, file.input_name);
    watch.settled = &asker.settled;
    FileSource source(input, watch, nullptr);
    NoSink nowhere;
    ReplacementCount count;
    const RewriteResult result = rewrite_stream(pattern, source, nowhere, *own.rewrite, count, &asker);
    if (result.status == RewriteResult::Stopped && !asker.settled) check_signals(at.screen);
    if (result.status == RewriteResult::ReadError || asker.read_failed)
        fail_file(at.screen, Fault::ReadInput, file.input_name, output_path,
                  result.status == RewriteResult::ReadError ? source.error() : input.error());
    review_.record(file.input_path, stamp, asker.answers);
    if (asker.ends_review) review_.end_at(number, asker.answers.rest);
    return true;
}

}  // namespace tvr
