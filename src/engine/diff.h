// A file's change as a unified diff, made from the replacements the rewriter tells of
// and the file's own bytes, read again as the diff needs them. Lines end at a line feed;
// a carriage return before it is part of the line. Each change shows three lines of
// context, changes whose contexts meet share one hunk, and a run of changed lines shows
// all its removed lines and then all its added ones, as diff -u makes them.
//
// Memory is bounded: a hunk holds at most a set number of bytes, and a diff whose text
// is to be kept whole at most another; past the first the file is one that "differs",
// past the second its hunks are handed on one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/rewriter.h"

namespace tvr {

// The bytes of the file as it was, read at any offset.
struct OldBytes {
    virtual ~OldBytes() = default;
    // Reads up to n bytes at offset; the count read, 0 at the end, -1 on an error.
    virtual long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) = 0;
};

// Lines of a diff, each with its kind; `bytes` holds their text one after another, a
// line without its prefix and without its line feed.
struct DiffText {
    enum Kind : std::uint8_t {
        OldName,    // --- a/PATH (the line holds diff_file_name("a/", PATH))
        NewName,    // +++ b/PATH (the line holds diff_file_name("b/", PATH))
        Hunk,       // @@ -l,n +l,n @@
        Context,    // ' ' and the line
        Removed,    // '-' and the line
        Added,      // '+' and the line
        NoNewline,  // \ No newline at end of file
        Binary,     // Binary files a/PATH and b/PATH differ (the line holds PATH; diff_name quotes it)
        Differs,    // Files a/PATH and b/PATH differ (the line holds PATH; diff_name quotes it)
    };
    struct Line {
        Kind kind;
        std::size_t size;
    };
    std::string bytes;
    std::vector<Line> lines;

    void add(Kind kind, const std::string& text) { add(kind, text.data(), text.size()); }
    void add(Kind kind, const char* text, std::size_t size) {
        bytes.append(text, size);
        lines.push_back({kind, size});
    }
    bool empty() const { return lines.empty(); }
    void clear() {
        bytes.clear();
        lines.clear();
    }
};

// A path as the diff names it behind its side's "a/" or "b/": as it is, or, where patch
// or git apply would not read it whole, in double quotes with C escapes as git quotes
// it (\t, \n, \", \\ and the like, \ooo for other control bytes and for bytes of no
// valid UTF-8 character, C1 controls included). A valid UTF-8 character stays as it is,
// as git writes it with core.quotePath off; a space at the end is quoted, since patch
// drops it otherwise.
std::string diff_name(const std::string& side, const std::string& path);
// The same as the --- and +++ lines name it: an unquoted name with a space in it takes
// a tab behind it, the end of the name for patch (as diff -u has it before the date).
std::string diff_file_name(const std::string& side, const std::string& path);

// The diff's lines as a pipe or a file receives them: each with its prefix, and a line feed.
std::string diff_bytes(const DiffText& text);

// Whether the first bytes of a file mark it as binary: a zero byte among its first 8 KiB.
constexpr std::size_t kBinaryLook = 8192;
bool looks_binary(const std::uint8_t* head, std::size_t size);

// Builds the hunks of one file while the rewriter tells of its replacements, each by the
// replacement its batch names (`replacement` where the batch names none); finish ends
// the last one. Each hunk, once complete, goes to `hunk_done` with the file's two
// header lines before the first (a file whose replacements change nothing has none).
class DiffBuilder : public ReplacementObserver {
public:
    DiffBuilder(OldBytes& old, const std::string& replacement, const std::string& path, std::size_t most_hunk,
                std::function<void(DiffText&)> hunk_done);

    bool replaced(const ReplacedBatch& batch) override {
        take(batch);
        return true;  // every replacement is counted, even once a hunk is too long
    }
    // Ends the diff; false when reading the file failed.
    bool finish();
    // A hunk grew past most_hunk: nothing more is built, and the file is one that differs.
    bool too_long() const { return too_long_; }
    bool read_failed() const { return read_failed_; }

private:
    // The lines of the change being gathered: from the start of the line of its first
    // replacement to the end of the line of its last.
    struct Replaced {
        std::uint64_t first, second;  // the input bytes replaced
        const std::string* with;
    };
    struct Region {
        std::uint64_t start = 0, end = 0;
        std::vector<Replaced> replaced;
    };

    // Takes the replacements of one batch into the change being gathered.
    void take(const ReplacedBatch& batch);

    // Reads the old file as far as the start of the line holding offset, taking each
    // whole line passed as unchanged; false when the file cannot be read.
    bool pass_lines_to(std::uint64_t offset);
    // One unchanged line, from start up to end: context of the hunk, or kept in mind as
    // context for a change to come.
    bool take_unchanged(std::uint64_t start, std::uint64_t end);
    // The end of the line holding offset: after its line feed, or the file's end.
    bool line_end(std::uint64_t offset, std::uint64_t& end);
    // Reads the bytes from `from` up to `to`, no more than a hunk may hold.
    bool read_range(std::uint64_t from, std::uint64_t to, std::string& into);
    // Whether the region's new text so far ends inside a line (so that a line feed it
    // took away joins the next line to it).
    bool ends_inside_a_line();
    void add_context(std::string line);
    void close_region();
    void close_hunk();
    void add_line(DiffText& into, DiffText::Kind kind, const char* text, std::size_t size);
    void end_run();

    OldBytes& old_;
    const std::string& replacement_;
    const std::string path_;
    const std::size_t most_hunk_;
    std::function<void(DiffText&)> hunk_done_;

    // The line scanner: the old file up to scan_ is taken, line by line.
    std::uint64_t scan_ = 0;        // the start of the next line not taken
    std::uint64_t line_ = 1;        // its number
    std::vector<std::uint8_t> chunk_;
    std::uint64_t chunk_at_ = 0;    // the file's offset of chunk_[0]
    std::size_t chunk_size_ = 0;
    bool eof_ = false;
    std::uint64_t size_seen_ = 0;   // the file's end, once found

    // The hunk being built, and the added lines of its last run of changed lines, which
    // follow all of the run's removed lines.
    DiffText hunk_;
    DiffText added_;
    bool in_hunk_ = false;
    bool named_ = false;            // the header lines are out
    std::uint64_t hunk_old_ = 0, hunk_new_ = 0;   // the hunk's first line on each side
    std::uint64_t old_count_ = 0, new_count_ = 0;
    std::uint64_t gap_ = 0;         // unchanged lines since the last change of the hunk
    // The last unchanged lines past the hunk's context, where they lie in the file.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> before_;
    std::int64_t shift_ = 0;        // new line numbers less old ones, so far

    bool in_region_ = false;
    Region region_;
    std::uint64_t region_line_ = 0;  // the old line number of the region's first line
    // The last byte of the region's new text so far: none yet, the replacement's last
    // byte, or the old byte before tail_at_.
    enum class Tail { None, Replacement, OldByte } tail_ = Tail::None;
    std::uint64_t tail_at_ = 0;

    bool too_long_ = false;
    bool read_failed_ = false;
};

}  // namespace tvr
