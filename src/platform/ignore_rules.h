// Ignore rules as gitignore(5) gives them: the lines of one ignore file made into
// patterns, and the rules in force in a directory of a walk, the directory's own files
// over those of the directories above it. Pure code: it makes no system call.
//
// A rule set is built once and never changed after, so that everything below its
// directory can share it, on any thread, through a shared_ptr.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tvr {

// One element of a pattern: a byte, '?', a run of '*', or a bracket expression.
struct IgnoreAtom {
    enum Kind : std::uint8_t { Byte, AnyByte, Star, Set } kind = Byte;
    unsigned char byte = 0;  // Byte
    std::uint32_t set = 0;   // Set: which of its rule set's byte sets
};

// The atoms between two separators of a pattern; "**" alone stands for any number of
// directories.
struct IgnoreSegment {
    std::vector<IgnoreAtom> atoms;
    bool any_directories = false;
};

enum class IgnoreVerdict {
    None,     // no pattern matches
    Ignored,  // the last pattern that matches excludes
    Included  // the last pattern that matches is a '!' one
};

// The patterns of one ignore file, in the order of its lines.
class IgnoreRules {
public:
    // Takes the bytes of an ignore file: one pattern a line, blank lines and '#' lines
    // left out, a carriage return before the line feed and a leading byte order mark
    // dropped, trailing blanks dropped unless escaped.
    explicit IgnoreRules(std::string_view bytes);
    IgnoreRules(const IgnoreRules&) = delete;
    IgnoreRules& operator=(const IgnoreRules&) = delete;

    // How many patterns there are; lines that can never match (a pattern that ends in a
    // lone backslash, an unterminated '[') count as none.
    std::size_t size() const { return count_; }
    // What the last pattern that matches says of path: a path relative to the directory
    // the ignore file lies in ("lib/x.o"), its last component the entry's own name.
    IgnoreVerdict match(std::string_view path, bool is_dir) const;

private:
    // A pattern that needs matching atom by atom.
    struct Glob {
        int index = 0;  // its place among the patterns: a later one wins
        std::vector<IgnoreSegment> segments;  // one segment for a name matched at any depth
        std::string lead;  // the bytes any path it matches begins with
        // The lead runs straight into "**" ("/a**/b"): after the lead any bytes, then
        // the segments from a '/' on, or (right_after) at once; none for anything.
        bool joined = false, right_after = false;
        std::bitset<256> last_bytes;  // the bytes a name it matches may end with
        std::string holds;  // bytes every name or path it matches holds somewhere
    };
    // The latest pattern with one key: of any entry, and of directories only.
    struct Latest {
        int any = -1, dir = -1;
        int pick(bool is_dir) const { return is_dir && dir > any ? dir : any; }
    };
    using KeyMap = std::unordered_map<std::string_view, Latest>;
    using KeyLengths = std::vector<std::pair<unsigned char, std::size_t>>;

    void add_line(std::string_view line);
    int note_pattern(bool negated, bool dir_only);
    void add_path_pattern(std::string_view text, bool negated, bool dir_only);
    static void end_path(std::vector<IgnoreSegment>& segments);
    static IgnoreSegment any_one();
    bool joined_matches(const Glob& glob, std::string_view path) const;
    bool compile(std::string_view text, std::vector<IgnoreSegment>& segments);
    void add_name_pattern(IgnoreSegment segment, int index, bool dir_only);
    void note(KeyMap& map, std::string text, int index, bool dir_only);
    static void consider(const KeyMap& map, std::string_view key, bool is_dir, int& best);
    static std::string longest_bytes(const std::vector<IgnoreSegment>& segments);
    static void note_length(KeyLengths& lengths, unsigned char byte, std::size_t length);
    static void consider_lengths(const KeyMap& map, const KeyLengths& lengths, std::string_view name, bool at_end,
                                 bool is_dir, int& best);
    bool segment_matches(const IgnoreSegment& segment, std::string_view name) const;
    bool path_matches(const std::vector<IgnoreSegment>& segments, std::string_view path) const;

    std::size_t count_ = 0;
    std::vector<bool> negated_;  // by index: a '!' pattern
    std::vector<bool> dir_only_;  // by index: a pattern that ended in '/'
    std::deque<std::string> keys_;  // the texts the maps' keys point into
    // The common forms, found by lookup: a name ("build"), a name's end ("*.o"), a
    // name's beginning ("core.*"), a path below the ignore file's directory ("/dist").
    KeyMap names_, ends_, starts_, paths_;
    // The lengths of the keys of ends_ by their last byte, and of starts_ by their
    // first, sorted: a name is looked up only at lengths that can match it. "*" alone
    // is every name.
    KeyLengths end_lengths_, start_lengths_;
    Latest every_name_;
    std::bitset<257> path_lengths_;  // of the keys of paths_, the last for any longer
    // The rest, each tried in turn: names matched at any depth, and paths.
    std::vector<Glob> name_globs_, path_globs_;
    std::vector<std::bitset<256>> sets_;
};

// The rules in force in one directory of a walk: its own ignore files, then those of
// the directories above, up to the top of the walk or the root of a git work tree.
// Only a directory that has ignore files of its own gets one; the others share their
// parent's.
struct IgnoreScope {
    std::shared_ptr<const IgnoreScope> parent;
    // The bytes of a path below the root of the walk's rules that lead to this
    // directory, its final '/' included: the rest of the path is what its patterns see.
    std::size_t base = 0;
    std::shared_ptr<const IgnoreRules> ignore;     // .ignore, which wins at its level
    std::shared_ptr<const IgnoreRules> gitignore;  // .gitignore, or a repository's info/exclude
    // The rules of git above this one belong to another work tree (this is the
    // outermost of a work tree's own): only .ignore files count beyond it.
    bool git_root = false;
};

// Whether the entry at path (below the root of the walk's rules, its name last) is
// ignored by the rules in force in its directory: the deepest pattern that matches
// decides, .ignore before .gitignore at one level.
bool is_ignored(const IgnoreScope* scope, std::string_view path, bool is_dir);

}  // namespace tvr
