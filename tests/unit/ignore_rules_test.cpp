// Ignore files' patterns: what each form of line matches, which pattern wins, how the
// rules of the directories of a walk stack up, and time that stays in proportion to the
// pattern and the path whatever they hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ignore_rules.h"

namespace tvr {
namespace {

constexpr IgnoreVerdict kNone = IgnoreVerdict::None;
constexpr IgnoreVerdict kIgnored = IgnoreVerdict::Ignored;
constexpr IgnoreVerdict kIncluded = IgnoreVerdict::Included;

// Each row: an ignore file, a path below its directory (a directory when it ends in
// '/'), and what the file says of it. git agrees with every row.
TEST(IgnoreRules, WhatEachFormMatches) {
    struct Case {
        const char* rules;
        const char* path;
        IgnoreVerdict want;
    };
    const Case cases[] = {
        // A name at any depth; a '/' at the start or in the middle anchors.
        {"build\n", "build", kIgnored},
        {"build\n", "src/deep/build/", kIgnored},
        {"build\n", "builds", kNone},
        {"/build\n", "build/", kIgnored},
        {"/build\n", "src/build", kNone},
        {"doc/out\n", "doc/out", kIgnored},
        {"doc/out\n", "x/doc/out", kNone},
        {"doc/*.html\n", "doc/a.html", kIgnored},
        {"doc/*.html\n", "doc/sub/a.html", kNone},  // '*' never takes a '/'
        // A final '/': directories only.
        {"out/\n", "out/", kIgnored},
        {"out/\n", "out", kNone},
        {"a/out/\n", "a/out/", kIgnored},
        {"a/out/\n", "a/out", kNone},
        // '*', '?' and bracket expressions.
        {"*.o\n", "lib/x.o", kIgnored},
        {"*.o\n", "x.obj", kNone},
        {"core.*\n", "core.123", kIgnored},
        {"x?z\n", "xyz", kIgnored},
        {"x?z\n", "xz", kNone},
        {"*.py[co]\n", "a.pyc", kIgnored},
        {"*.py[co]\n", "a.pyd", kNone},
        {"[a-c]x\n", "bx", kIgnored},
        {"[!a-c]x\n", "bx", kNone},
        {"[^a-c]x\n", "dx", kIgnored},
        {"x[]a]\n", "x]", kIgnored},
        {"x[!]a]\n", "x]", kNone},
        {"x[a-]\n", "x-", kIgnored},
        {"x[\\]]\n", "x]", kIgnored},
        {"x[[:digit:]]\n", "x7", kIgnored},
        {"x[z-a]\n", "xz", kIgnored},  // a range that runs backwards takes its first byte
        {"x[z-a]\n", "xm", kNone},
        // "**" at the start, in the middle and at the end.
        {"**/foo\n", "foo", kIgnored},
        {"**/foo\n", "a/b/foo", kIgnored},
        {"**/a/b\n", "x/a/b", kIgnored},
        {"a/**/b\n", "a/b", kIgnored},
        {"a/**/b\n", "a/x/y/b", kIgnored},
        {"a/**/b\n", "a/xb", kNone},
        {"a/**\n", "a/x/y", kIgnored},
        {"a/**\n", "a/", kNone},  // what lies inside a, not a itself
        {"a**b\n", "a/b", kNone},  // other runs of '*' are one '*'
        {"/a**b\n", "axyb", kIgnored},
        // An anchored pattern's text runs straight into "**": that "**" takes '/' too.
        {"/a**\n", "ab/c/d", kIgnored},
        {"/a**/b\n", "ab", kIgnored},
        {"/a**/b\n", "ax/y/b", kIgnored},
        {"/a**\\/b\n", "ab", kNone},
        {"/a**\\/b\n", "ax/b", kIgnored},
        {"a/**\\/b\n", "a/b", kNone},  // before an escaped '/', "**" takes one directory at least
        {"a/**\\/b\n", "a/x/b", kIgnored},
        // Escapes, comments, blank lines, '!'.
        {"\\#x\n", "#x", kIgnored},
        {"#x\n", "#x", kNone},
        {"\\!x\n", "!x", kIgnored},
        {"\\*\n", "*", kIgnored},
        {"\\*\n", "a", kNone},
        {"*.log\n!keep.log\n", "keep.log", kIncluded},
        {"!keep.log\n*.log\n", "keep.log", kIgnored},  // the last that matches wins
        {"\n\n   \n# all\n", "all", kNone},
        // Trailing blanks go unless escaped; tabs stay; a carriage return before the line
        // feed goes, and so does a byte order mark at the start.
        {"a  \n", "a", kIgnored},
        {"a\\ \n", "a ", kIgnored},
        {"a\\ \n", "a", kNone},
        {"a\\\\ \n", "a\\", kIgnored},
        {"a\t\n", "a\t", kIgnored},
        {"a\r\n", "a", kIgnored},
        {"a\r\r\n", "a\r", kIgnored},
        {"a", "a", kIgnored},
        {"\xEF\xBB\xBF" "a\n", "a", kIgnored},
        // Lines that can never match.
        {"a\\\n", "a\\", kNone},
        {"a\\\n", "a", kNone},
        {"a[b\n", "a[b", kNone},
        {"x[[:bogus:]]\n", "xb", kNone},
        {"/\n", "a", kNone},
        {"foo//\n", "foo/x", kNone},
        {"!\n", "a", kNone},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        const bool is_dir = !path.empty() && path.back() == '/';
        if (is_dir) path.pop_back();
        SCOPED_TRACE(testing::Message() << '"' << c.rules << "\" on " << c.path);
        const IgnoreRules rules(c.rules);
        EXPECT_EQ(rules.match(path, is_dir), c.want);
    }
}

// A file's many patterns of the common forms are found by lookup, the rest tried in
// turn: the last pattern that matches wins whichever kind it is.
TEST(IgnoreRules, TheLastMatchWinsAcrossTheKindsOfPattern) {
    const IgnoreRules rules("x.o\n!*.o\nx*\n!/x.o\n*.o/\n");
    EXPECT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules.match("x.o", false), kIncluded);  // "!/x.o", the last that takes a file
    EXPECT_EQ(rules.match("x.o", true), kIgnored);    // "*.o/" takes the directory
    EXPECT_EQ(rules.match("sub/x.o", false), kIgnored);  // "x*": "/x.o" is the top's own
    EXPECT_EQ(rules.match("y.o", false), kIncluded);
}

// The rules in force in a directory: its own files first, .ignore before .gitignore, then
// those above it; git's rules stop at the root of a work tree.
TEST(IgnoreRules, TheDeepestLevelDecides) {
    const auto rules = [](const char* text) { return std::make_shared<const IgnoreRules>(text); };
    auto exclude = std::make_shared<IgnoreScope>();
    exclude->gitignore = rules("*.tmp\n");
    exclude->git_root = true;
    auto root = std::make_shared<IgnoreScope>();
    root->parent = exclude;
    root->gitignore = rules("*.log\nsub/only\n");
    root->ignore = rules("!keep.log\n");
    auto sub = std::make_shared<IgnoreScope>();
    sub->parent = root;
    sub->base = 4;  // "sub/"
    sub->gitignore = rules("!*.tmp\n*.c\n");
    sub->ignore = rules("!main.c\n*.bak\n");
    struct Case {
        const IgnoreScope* in;  // the rules in force in the path's directory
        const char* path;
        bool ignored;
    } cases[] = {
        {sub.get(), "sub/a.log", true},     {sub.get(), "sub/keep.log", false},  // .ignore over .gitignore at its level
        {root.get(), "a.tmp", true},        {sub.get(), "sub/a.tmp", false},     // the deeper file over info/exclude
        {sub.get(), "sub/x.c", true},       {sub.get(), "sub/main.c", false},    {sub.get(), "sub/only", true},
        {sub.get(), "sub/d/main.c", false}, {root.get(), "x.c", false},          {sub.get(), "sub/x.bak", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_ignored(c.in, c.path, false), c.ignored);
    }
    // A repository below starts git's rules anew; .ignore files above still count.
    auto nested_root = std::make_shared<IgnoreScope>();
    nested_root->parent = sub;
    nested_root->base = 8;  // "sub/inn/"
    nested_root->git_root = true;
    EXPECT_FALSE(is_ignored(nested_root.get(), "sub/inn/x.c", false));
    EXPECT_FALSE(is_ignored(nested_root.get(), "sub/inn/a.log", false));
    EXPECT_TRUE(is_ignored(nested_root.get(), "sub/inn/x.bak", false));
}

// Patterns and paths that would take a backtracking matcher longer than the age of the
// universe: '*' goes back only to the last '*', "**" only to the last "**".
TEST(IgnoreRules, NoPatternTakesExponentialTime) {
    std::string stars, deep;
    for (int i = 0; i < 40; ++i) stars += "*a";
    for (int i = 0; i < 60; ++i) deep += "a/";
    std::string globstars = "/";
    for (int i = 0; i < 30; ++i) globstars += "**/a/";
    const IgnoreRules rules(stars + "b\n" + globstars + "b\n");
    EXPECT_EQ(rules.match(std::string(5000, 'a'), false), kNone);
    EXPECT_EQ(rules.match(deep + "c", false), kNone);
    EXPECT_EQ(rules.match(deep + "b", false), kIgnored);
}

}  // namespace
}  // namespace tvr
