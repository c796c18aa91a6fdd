#include "platform/ignore_rules.h"

#include <algorithm>

namespace tvr {

namespace {

// The bytes of a character class ("[:alpha:]") in the C locale; false for a name
// that is no class, which makes the pattern one that never matches.
bool add_class(std::string_view name, std::bitset<256>& set) {
    const auto add_if = [&](auto wanted) {
        for (int c = 0; c < 128; ++c)
            if (wanted(c)) set.set(std::size_t(c));
    };
    const auto upper = [](int c) { return c >= 'A' && c <= 'Z'; };
    const auto lower = [](int c) { return c >= 'a' && c <= 'z'; };
    const auto digit = [](int c) { return c >= '0' && c <= '9'; };
    const auto alpha = [&](int c) { return upper(c) || lower(c); };
    const auto alnum = [&](int c) { return alpha(c) || digit(c); };
    const auto graph = [](int c) { return c > ' ' && c < 127; };
    if (name == "alnum") add_if(alnum);
    else if (name == "alpha") add_if(alpha);
    else if (name == "blank") add_if([](int c) { return c == ' ' || c == '\t'; });
    else if (name == "cntrl") add_if([](int c) { return c < ' ' || c == 127; });
    else if (name == "digit") add_if(digit);
    else if (name == "graph") add_if(graph);
    else if (name == "lower") add_if(lower);
    else if (name == "print") add_if([&](int c) { return c == ' ' || graph(c); });
    else if (name == "punct") add_if([&](int c) { return graph(c) && !alnum(c); });
    else if (name == "space") add_if([](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    else if (name == "upper") add_if(upper);
    else if (name == "xdigit") add_if([&](int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
    else return false;
    return true;
}

// Reads the bracket expression that begins at text[at] ('['): the bytes it takes, and
// where the pattern goes on after it. False when it has no end or names no class.
// A ']' first is one of the bytes; "a-z" is a range (and takes its first byte even
// when it runs backwards); '!' or '^' first takes every byte the rest does not.
bool read_bracket(std::string_view text, std::size_t& at, std::bitset<256>& set) {
    std::size_t i = at + 1;
    bool negated = false;
    if (i < text.size() && (text[i] == '!' || text[i] == '^')) {
        negated = true;
        ++i;
    }
    int previous = -1;  // the last single byte, which a '-' may start a range from
    for (bool first = true;; first = false) {
        if (i >= text.size()) return false;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ']' && !first) {
            ++i;
            break;
        }
        if (c == '\\') {
            if (++i >= text.size()) return false;
            c = static_cast<unsigned char>(text[i++]);
            set.set(c);
            previous = c;
        } else if (c == '-' && previous >= 0 && i + 1 < text.size() && text[i + 1] != ']') {
            unsigned char last = static_cast<unsigned char>(text[++i]);
            if (last == '\\') {
                if (++i >= text.size()) return false;
                last = static_cast<unsigned char>(text[i]);
            }
            ++i;
            for (int b = previous; b <= last; ++b) set.set(std::size_t(b));
            previous = -1;
        } else if (c == '[' && i + 1 < text.size() && text[i + 1] == ':' &&
                   text.find(":]", i + 2) != std::string_view::npos) {
            const std::size_t close = text.find(":]", i + 2);
            if (!add_class(text.substr(i + 2, close - i - 2), set)) return false;
            i = close + 2;
            previous = -1;
        } else {
            set.set(c);
            previous = c;
            ++i;
        }
    }
    if (negated) set.flip();
    at = i;
    return true;
}

// Whether every atom is a plain byte, and those bytes.
bool plain_bytes(const std::vector<IgnoreAtom>& atoms, std::size_t from, std::size_t to, std::string& bytes) {
    for (std::size_t i = from; i < to; ++i) {
        if (atoms[i].kind != IgnoreAtom::Byte) return false;
        bytes += char(atoms[i].byte);
    }
    return true;
}

// A line of an ignore file without its trailing blanks; a blank escaped by '\' stays,
// and so does every blank before it.
std::string_view without_trailing_blanks(std::string_view line) {
    std::size_t first_blank = std::string_view::npos;  // of the blanks that end the line
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (first_blank == std::string_view::npos) first_blank = i;
            continue;
        }
        if (line[i] == '\\') ++i;  // the byte after it is kept whatever it is
        first_blank = std::string_view::npos;
    }
    return first_blank == std::string_view::npos ? line : line.substr(0, first_blank);
}

}  // namespace

IgnoreRules::IgnoreRules(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        add_line(bytes.substr(0, end));
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    std::sort(end_lengths_.begin(), end_lengths_.end());
    std::sort(start_lengths_.begin(), start_lengths_.end());
    for (const auto& key : paths_) path_lengths_.set(std::min<std::size_t>(key.first.size(), 256));
}

// One line: a comment, nothing, or a pattern with its '!', its final '/' and whether
// it is anchored to the ignore file's directory (it holds a '/' before its end).
void IgnoreRules::add_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find('\0'));  // a line is read as a string, up to a zero byte
    if (line.empty() || line[0] == '#') return;
    line = without_trailing_blanks(line);
    bool negated = false, dir_only = false;
    if (!line.empty() && line[0] == '!') {
        negated = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
        dir_only = true;
        line.remove_suffix(1);
    }
    const bool anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line[0] == '/') line.remove_prefix(1);
    if (line.empty()) return;
    if (anchored) return add_path_pattern(line, negated, dir_only);
    std::vector<IgnoreSegment> segments;
    if (!compile(line, segments)) return;  // it could never match
    add_name_pattern(std::move(segments[0]), note_pattern(negated, dir_only), dir_only);
}

int IgnoreRules::note_pattern(bool negated, bool dir_only) {
    negated_.push_back(negated);
    dir_only_.push_back(dir_only);
    return int(count_++);
}

// A final "**" takes one directory or more: "a/**" is what lies inside a, not a.
void IgnoreRules::end_path(std::vector<IgnoreSegment>& segments) {
    if (segments.back().any_directories) segments.insert(segments.end() - 1, any_one());
}

// A pattern with a '/' before its end, matched against the whole path below the ignore
// file's directory.
void IgnoreRules::add_path_pattern(std::string_view text, bool negated, bool dir_only) {
    // The text before the first wildcard or escape is matched as bytes, and what follows
    // as a pattern of its own: a "**" right after that text takes any bytes, '/'
    // included, even inside a name ("/a**" is everything that begins with a). Then
    // "/REST" after it may also match what follows the text at once ("/a**/b" takes
    // "ab"), an escaped one ("\/REST") may not.
    const std::size_t lead = std::min(text.find_first_of("*?[\\"), text.size());
    std::size_t stars = lead;
    while (stars < text.size() && text[stars] == '*') ++stars;
    const std::string_view rest = text.substr(stars);
    if (lead > 0 && text[lead - 1] != '/' && stars - lead >= 2 &&
        (rest.empty() || rest[0] == '/' || rest.substr(0, 2) == "\\/")) {
        Glob glob;
        glob.lead = std::string(text.substr(0, lead));
        glob.joined = true;
        if (!rest.empty()) {
            glob.right_after = rest[0] == '/';
            if (!compile(rest.substr(glob.right_after ? 1 : 2), glob.segments)) return;
            end_path(glob.segments);
        }
        glob.index = note_pattern(negated, dir_only);
        path_globs_.push_back(std::move(glob));
        return;
    }
    std::vector<IgnoreSegment> segments;
    if (!compile(text, segments)) return;  // it could never match
    end_path(segments);
    const int index = note_pattern(negated, dir_only);
    // "**/NAME" is NAME at any depth, as if it had no '/'.
    if (segments.size() == 2 && segments[0].any_directories && !segments[1].any_directories) {
        if (!segments[1].atoms.empty()) add_name_pattern(std::move(segments[1]), index, dir_only);
        return;
    }
    std::string path;
    bool literal = true;
    for (std::size_t i = 0; i < segments.size() && literal; ++i) {
        if (i > 0) path += '/';
        literal = !segments[i].any_directories && plain_bytes(segments[i].atoms, 0, segments[i].atoms.size(), path);
    }
    if (literal) return note(paths_, path, index, dir_only);
    Glob glob;
    glob.index = index;
    for (const IgnoreSegment& segment : segments) {
        if (segment.any_directories) break;
        std::size_t n = 0;
        while (n < segment.atoms.size() && segment.atoms[n].kind == IgnoreAtom::Byte) glob.lead += char(segment.atoms[n++].byte);
        if (n < segment.atoms.size()) break;
        glob.lead += '/';
    }
    glob.holds = longest_bytes(segments);
    glob.segments = std::move(segments);
    path_globs_.push_back(std::move(glob));
}

// A pattern matched against the entry's own name, at any depth: a name, a name's end
// or its beginning are looked up; the rest is tried in turn.
void IgnoreRules::add_name_pattern(IgnoreSegment segment, int index, bool dir_only) {
    const std::vector<IgnoreAtom>& atoms = segment.atoms;
    std::string bytes;
    if (plain_bytes(atoms, 0, atoms.size(), bytes)) return note(names_, bytes, index, dir_only);
    bytes.clear();
    if (atoms.size() == 1 && atoms[0].kind == IgnoreAtom::Star) {
        (dir_only ? every_name_.dir : every_name_.any) = index;
        return;
    }
    if (atoms.front().kind == IgnoreAtom::Star && plain_bytes(atoms, 1, atoms.size(), bytes)) {
        note_length(end_lengths_, static_cast<unsigned char>(bytes.back()), bytes.size());
        return note(ends_, bytes, index, dir_only);
    }
    bytes.clear();
    if (atoms.back().kind == IgnoreAtom::Star && plain_bytes(atoms, 0, atoms.size() - 1, bytes)) {
        note_length(start_lengths_, static_cast<unsigned char>(bytes.front()), bytes.size());
        return note(starts_, bytes, index, dir_only);
    }
    Glob glob;
    glob.index = index;
    for (const IgnoreAtom& atom : segment.atoms) {
        if (atom.kind != IgnoreAtom::Byte) break;
        glob.lead += char(atom.byte);
    }
    const IgnoreAtom& last = segment.atoms.back();
    if (last.kind == IgnoreAtom::Byte) glob.last_bytes.set(last.byte);
    else if (last.kind == IgnoreAtom::Set) glob.last_bytes = sets_[last.set];
    else glob.last_bytes.set();
    glob.segments.push_back(std::move(segment));
    glob.holds = longest_bytes(glob.segments);
    name_globs_.push_back(std::move(glob));
}

void IgnoreRules::note(KeyMap& map, std::string text, int index, bool dir_only) {
    keys_.push_back(std::move(text));
    Latest& latest = map[keys_.back()];
    (dir_only ? latest.dir : latest.any) = index;  // patterns come in order: the later wins
}

// Splits the pattern at its separators into segments of atoms; false when it can never
// match (a lone '\' at its end, a '[' without its ']').
bool IgnoreRules::compile(std::string_view text, std::vector<IgnoreSegment>& segments) {
    segments.emplace_back();
    std::size_t stars = 0;  // of the current segment, if it holds nothing else
    bool only_stars = true;
    const auto end_segment = [&] {
        segments.back().any_directories = only_stars && stars >= 2;
        stars = 0;
        only_stars = true;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        IgnoreAtom atom;
        if (c == '/' || (c == '\\' && i + 1 < text.size() && text[i + 1] == '/')) {
            i += c == '/' ? 1 : 2;
            end_segment();
            // "**" before an escaped '/' takes one directory at least.
            if (c == '\\' && segments.back().any_directories) segments.insert(segments.end() - 1, any_one());
            segments.emplace_back();
            continue;
        }
        if (c == '*') {
            ++i;
            ++stars;
            std::vector<IgnoreAtom>& atoms = segments.back().atoms;
            if (atoms.empty() || atoms.back().kind != IgnoreAtom::Star) atoms.push_back({IgnoreAtom::Star});
            continue;
        }
        only_stars = false;
        if (c == '?') {
            atom.kind = IgnoreAtom::AnyByte;
            ++i;
        } else if (c == '[') {
            std::bitset<256> set;
            if (!read_bracket(text, i, set)) return false;
            atom.kind = IgnoreAtom::Set;
            atom.set = std::uint32_t(sets_.size());
            sets_.push_back(set);
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return false;
            atom.byte = static_cast<unsigned char>(text[i + 1]);
            i += 2;
        } else {
            atom.byte = static_cast<unsigned char>(c);
            ++i;
        }
        segments.back().atoms.push_back(atom);
    }
    end_segment();
    return true;
}

// '*' takes any run of bytes, found by going back only to the last '*' met: time in
// proportion to the name times the pattern at worst, never more.
bool IgnoreRules::segment_matches(const IgnoreSegment& segment, std::string_view name) const {
    const std::vector<IgnoreAtom>& atoms = segment.atoms;
    std::size_t a = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (a < atoms.size()) {
            const IgnoreAtom& atom = atoms[a];
            const unsigned char c = static_cast<unsigned char>(name[n]);
            if (atom.kind == IgnoreAtom::Star) {
                star = a++;
                resume = n;
                continue;
            }
            if ((atom.kind == IgnoreAtom::Byte && atom.byte == c) || atom.kind == IgnoreAtom::AnyByte ||
                (atom.kind == IgnoreAtom::Set && sets_[atom.set].test(c))) {
                ++a;
                ++n;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        a = star + 1;
        n = ++resume;
    }
    while (a < atoms.size() && atoms[a].kind == IgnoreAtom::Star) ++a;
    return a == atoms.size();
}

// The same one level up: a "**" segment takes any run of directories, each other
// segment exactly one component of the path.
bool IgnoreRules::path_matches(const std::vector<IgnoreSegment>& segments, std::string_view path) const {
    const std::size_t done = path.size() + 1;  // past the last component
    const auto end_of = [&](std::size_t from) { return std::min(path.find('/', from), path.size()); };
    std::size_t s = 0, at = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (at < done) {
        if (s < segments.size()) {
            if (segments[s].any_directories) {
                star = s++;
                resume = at;
                continue;
            }
            const std::size_t end = end_of(at);
            if (segment_matches(segments[s], path.substr(at, end - at))) {
                ++s;
                at = end + 1;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        s = star + 1;
        resume = end_of(resume) + 1;
        at = resume;
    }
    while (s < segments.size() && segments[s].any_directories) ++s;
    return s == segments.size();
}

// A pattern whose leading text runs straight into "**": the text, then any bytes, then
// what follows the "**" from a '/' on (or at once after the text).
bool IgnoreRules::joined_matches(const Glob& glob, std::string_view path) const {
    const std::string_view after = path.substr(glob.lead.size());
    if (glob.segments.empty()) return true;
    if (glob.right_after && path_matches(glob.segments, after)) return true;
    for (std::size_t at = after.find('/'); at != std::string_view::npos; at = after.find('/', at + 1))
        if (path_matches(glob.segments, after.substr(at + 1))) return true;
    return false;
}

IgnoreSegment IgnoreRules::any_one() {
    IgnoreSegment one;
    one.atoms.push_back({IgnoreAtom::Star});
    return one;
}

// The longest run of plain bytes in one segment: a cheap test that rules most paths out
// before they are matched atom by atom.
std::string IgnoreRules::longest_bytes(const std::vector<IgnoreSegment>& segments) {
    std::string longest, run;
    for (const IgnoreSegment& segment : segments) {
        run.clear();
        for (const IgnoreAtom& atom : segment.atoms) {
            if (atom.kind == IgnoreAtom::Byte) {
                run += char(atom.byte);
                if (run.size() > longest.size()) longest = run;
            } else {
                run.clear();
            }
        }
    }
    return longest;
}

void IgnoreRules::note_length(KeyLengths& lengths, unsigned char byte, std::size_t length) {
    if (std::find(lengths.begin(), lengths.end(), std::pair{byte, length}) == lengths.end())
        lengths.emplace_back(byte, length);
}

// The keys of a map of names' ends (or beginnings) that can match the name: those of
// its last (first) byte, at the lengths the map holds for it.
void IgnoreRules::consider_lengths(const KeyMap& map, const KeyLengths& lengths, std::string_view name, bool at_end,
                                   bool is_dir, int& best) {
    if (lengths.empty() || name.empty()) return;
    const unsigned char byte = static_cast<unsigned char>(at_end ? name.back() : name.front());
    auto at = std::lower_bound(lengths.begin(), lengths.end(), std::pair<unsigned char, std::size_t>{byte, 0});
    for (; at != lengths.end() && at->first == byte && at->second <= name.size(); ++at)
        consider(map, at_end ? name.substr(name.size() - at->second) : name.substr(0, at->second), is_dir, best);
}

void IgnoreRules::consider(const KeyMap& map, std::string_view key, bool is_dir, int& best) {
    const auto found = map.find(key);
    if (found != map.end()) best = std::max(best, found->second.pick(is_dir));
}

IgnoreVerdict IgnoreRules::match(std::string_view path, bool is_dir) const {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    int best = every_name_.pick(is_dir);
    if (!names_.empty()) consider(names_, name, is_dir, best);
    consider_lengths(ends_, end_lengths_, name, true, is_dir, best);
    consider_lengths(starts_, start_lengths_, name, false, is_dir, best);
    if (path_lengths_.test(std::min<std::size_t>(path.size(), 256))) consider(paths_, path, is_dir, best);
    // The patterns tried in turn, the latest first, only as far as one could still win.
    for (auto glob = name_globs_.rbegin(); glob != name_globs_.rend() && glob->index > best; ++glob) {
        if ((dir_only_[std::size_t(glob->index)] && !is_dir) || name.empty() ||
            !glob->last_bytes.test(static_cast<unsigned char>(name.back())) ||
            name.substr(0, glob->lead.size()) != glob->lead || name.find(glob->holds) == std::string_view::npos)
            continue;
        if (segment_matches(glob->segments[0], name)) {
            best = glob->index;
            break;
        }
    }
    for (auto glob = path_globs_.rbegin(); glob != path_globs_.rend() && glob->index > best; ++glob) {
        if ((dir_only_[std::size_t(glob->index)] && !is_dir) || path.substr(0, glob->lead.size()) != glob->lead ||
            path.find(glob->holds) == std::string_view::npos)
            continue;
        if (glob->joined ? joined_matches(*glob, path) : path_matches(glob->segments, path)) {
            best = glob->index;
            break;
        }
    }
    if (best < 0) return IgnoreVerdict::None;
    return negated_[std::size_t(best)] ? IgnoreVerdict::Included : IgnoreVerdict::Ignored;
}

bool is_ignored(const IgnoreScope* scope, std::string_view path, bool is_dir) {
    bool git = true;
    for (; scope; scope = scope->parent.get()) {
        const std::string_view below = path.substr(scope->base);
        for (const IgnoreRules* rules : {scope->ignore.get(), git ? scope->gitignore.get() : nullptr}) {
            if (!rules) continue;
            const IgnoreVerdict verdict = rules->match(below, is_dir);
            if (verdict != IgnoreVerdict::None) return verdict == IgnoreVerdict::Ignored;
        }
        if (scope->git_root) git = false;
    }
    return false;
}

}  // namespace tvr
