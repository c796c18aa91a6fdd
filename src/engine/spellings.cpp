/*
 * Turns one search and replacement pair into the list of pairs to look for at once. split_name
 * cuts both texts into words and outer separators, spelled rebuilds a text in one style, and
 * spell_pair walks kStyles, spelling both texts in the same style at each step. Nothing is shared
 * between calls, so the result depends on the pair alone.
 */
#include "engine/spellings.h"

#include <algorithm>

namespace tvr {

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_separator(char c) { return c == '_' || c == '-'; }

// Only A to Z change, so the bytes of other characters pass through and the length stays the same.
std::string lower(std::string s) {
    for (char& c : s)
        if (is_upper(c)) c = char(c + 0x20);
    return s;
}
std::string upper(std::string s) {
    for (char& c : s)
        if (is_lower(c)) c = char(c - 0x20);
    return s;
}
// Lower, its first byte upper when that is a letter.
std::string capitalised(const std::string& s) {
    std::string out = lower(s);
    if (!out.empty() && is_lower(out[0])) out[0] = char(out[0] - 0x20);
    return out;
}

// The ways of spelling a name, in the order of the header's table.
enum class Style { Typed, Snake, UpperSnake, Camel, Pascal, Kebab, Together, UpperTogether, Lower, Upper, Capital };
// The order decides which replacement wins where two styles spell the search alike; Typed comes
// first so that the text as typed keeps its replacement as typed.
constexpr Style kStyles[] = {Style::Typed,    Style::Snake,         Style::UpperSnake, Style::Camel,
                             Style::Pascal,   Style::Kebab,         Style::Together,   Style::UpperTogether,
                             Style::Lower,    Style::Upper,         Style::Capital};

// With no words this gives the outer separators alone.
std::string join(const SplitName& n, const std::string& with, std::string (*each)(const std::string&),
                 std::string (*first)(const std::string&)) {
    std::string out = n.before;
    for (std::size_t i = 0; i < n.words.size(); ++i) {
        if (i > 0) out += with;
        out += i == 0 ? first(n.words[i]) : each(n.words[i]);
    }
    return out + n.after;
}

std::string lower_of(const std::string& s) { return lower(s); }
std::string upper_of(const std::string& s) { return upper(s); }

// The text spelled in style; the compound styles join its words.
std::string spelled(const std::string& text, const SplitName& n, Style style) {
    switch (style) {
    case Style::Typed:
        return text;
    case Style::Snake:
        return join(n, "_", lower_of, lower_of);
    case Style::UpperSnake:
        return join(n, "_", upper_of, upper_of);
    case Style::Camel:
        return join(n, "", capitalised, lower_of);
    case Style::Pascal:
        return join(n, "", capitalised, capitalised);
    case Style::Kebab:
        return join(n, "-", lower_of, lower_of);
    case Style::Together:
        return join(n, "", lower_of, lower_of);
    case Style::UpperTogether:
        return join(n, "", upper_of, upper_of);
    case Style::Lower:
        return lower(text);
    case Style::Upper:
        return upper(text);
    case Style::Capital:
        // Cutting off the leading separators lets the capital reach the first letter: _getUser
        // gives _Getuser. The trailing ones are still in the cut text, so n.after is not added.
        return n.before + capitalised(text.substr(n.before.size()));
    }
    return text;
}

bool compound(Style s) { return s != Style::Typed && s != Style::Lower && s != Style::Upper && s != Style::Capital; }

}  // namespace

// A text of separators alone ends up whole in before, with no words.
SplitName split_name(const std::string& text) {
    SplitName n;
    std::size_t from = 0, to = text.size();
    while (from < to && is_separator(text[from])) ++from;
    while (to > from && is_separator(text[to - 1])) --to;
    n.before = text.substr(0, from);
    n.after = text.substr(to);
    std::string word;
    for (std::size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (is_separator(c)) {
            // A doubled separator adds no empty word, so a__b in snake is a_b.
            if (!word.empty()) n.words.push_back(word);
            word.clear();
            continue;
        }
        // A run of capitals stays together: getURL gives get and URL, but HTTPServer is one word.
        if (is_upper(c) && !word.empty() && is_lower(word.back())) {
            n.words.push_back(word);
            word.clear();
        }
        word += c;
    }
    if (!word.empty()) n.words.push_back(word);
    return n;
}

std::vector<SearchPair> spell_pair(const SearchPair& pair) {
    const SplitName search = split_name(pair.search), replacement = split_name(pair.replacement);
    const bool several = search.words.size() > 1;
    std::vector<SearchPair> out;
    for (const Style style : kStyles) {
        // Without this, colour with main_color would have Pascal claim Colour for MainColor before
        // Capital gives Main_color.
        if (compound(style) && !several) continue;
        std::string s = spelled(pair.search, search, style);
        // For get_user, Snake, Lower and Upper repeat earlier spellings, so eleven styles leave
        // eight pairs, with no search text twice.
        const bool known = std::any_of(out.begin(), out.end(), [&](const SearchPair& p) { return p.search == s; });
        if (!known) out.push_back({std::move(s), spelled(pair.replacement, replacement, style)});
    }
    return out;
}

}  // namespace tvr
