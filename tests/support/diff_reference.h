// diff -u as the reference of a diff's hunks: its hunks for two texts, and files to
// hold a diff against it. In those files every line is tagged with its number ("L12 ..."),
// so that diff -u has only one way to match the lines of a file and its rewrite, and
// "foo" on lines that lie adjacent or a few lines apart (3, 6 and 7 among them: context
// that meets, one hunk, two hunks); and the changes made of those lines, as the user
// types them. No text of a change holds an L or a digit, so no change makes a tag.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tvr::test {

struct LineChange {
    const char* search;
    const char* replace;
    bool fold = false;
};

inline constexpr LineChange kLineChanges[] = {
    {"foo", "bar"},                // a line changed in place
    {"foo", "\\000"},              // text taken away
    {"foo", "x\\010y"},            // a line end added inside a line
    {"foo", "foo\\010"},           // ... behind a line: the line itself stays
    {"foo", "\\010foo"},           // ... in front of the text
    {"foo", "x\\010\\010y\\010"},  // lines added, one of them empty
    {"foo\\010", "bar"},           // a line end taken away: two lines become one
    {"foo\\010", "\\000"},
    {"foo\\010", "\\010\\010"},    // a line added behind
    {"f\\*o", "y"},                // a span, over lines now and then
    {"FOO", "z", true},
};

// A file of 1 to 30 tagged lines, "foo" on some of them; its last line ends without a
// line feed now and then.
inline std::string tagged_lines(std::mt19937& rng, int most_lines = 30) {
    const char* const fillers[] = {"a", "b o", "of", "ab a", "o", "ba"};
    const int gaps[] = {0, 0, 1, 2, 3, 5, 6, 7, 8};  // unchanged lines between two changed ones
    const int count = 1 + int(rng() % unsigned(most_lines));
    std::vector<bool> changed(std::size_t(count), false);
    for (int at = int(rng() % 5); at < count; at += 1 + gaps[rng() % std::size(gaps)]) changed[std::size_t(at)] = true;
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "L" + std::to_string(i + 1) + " " + fillers[rng() % std::size(fillers)];
        if (changed[std::size_t(i)]) text += rng() % 2 ? " foo" : " foo " + std::string(fillers[rng() % 3]);
        if (i + 1 < count || rng() % 2) text += '\n';
    }
    return text;
}

// A diff from its first hunk on, past the lines that name the file.
inline std::string hunks_of(const std::string& diff) {
    const std::size_t hunks = diff.find("\n@@ ");
    return hunks == std::string::npos ? diff : diff.substr(hunks + 1);
}

// The hunks diff -u finds between the two texts.
inline std::string diff_u_hunks(const std::string& before, const std::string& after) {
    TempDir dir;
    dir.write("old", before);
    dir.write("new", after);
    ProcessOptions o;
    o.cwd = dir.path();
    const ProcessResult r = run_process("/bin/sh", {"-c", "diff -u old new"}, o);
    EXPECT_EQ(r.status, before == after ? 0 : 1) << r.err;
    return hunks_of(r.out);
}

}  // namespace tvr::test
