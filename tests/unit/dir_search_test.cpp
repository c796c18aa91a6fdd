// Finding files: wildcard matching, what counts as an ordinary file, byte order, and
// the directory part of a specification.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/dir_search.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

// Matching goes byte by byte and minds case. A star takes any run, even an empty one, a question
// mark takes exactly one byte, and brackets are plain bytes. "*.*" also takes a name without a
// dot, while "*." still wants a dot at the end.
TEST(Wildcard, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "a*b*c" refuses "acb": the first star takes the c, b meets b, and nothing is left for the
    // final c.
    const Case cases[] = {
        {"*.TXT", "A.TXT", true},      {"*.TXT", "A.txt", false},   {"*.TXT", ".TXT", true},
        {"*.TXT", "A.TXT.BAK", false}, {"*", "anything.at.all", true}, {"*.*", "NODOT", true},
        {"*.", "NODOT", false},        {"?.TXT", "A.TXT", true},    {"?.TXT", "AB.TXT", false},
        {"?", "", false},              {"MEMO?.DOC", "MEMO1.DOC", true}, {"MEMO?.DOC", "MEMO.DOC", false},
        {"a*b*c", "aXbYc", true},      {"a*b*c", "abcabc", true},   {"a*b*c", "acb", false},
        {"*a", "bbbbbbbbbbbba", true}, {"**", "", true},           {"", "", true},
        {"[ab]", "[ab]", true},        {"[ab]", "a", false},       {"A:*.TXT", "A:X.TXT", true},
        {"\xE9*", "\xE9t\xE9", true},  {"x?z", "x\xFFz", true},
        // A name that holds '*' where the pattern has one: the pattern's is still a wildcard.
        {"*", "*x", true},             {"*.txt", "*x.txt", true},  {"a*", "a*b", true},
        {"*?", "*", true},             {"**c", "*c*c", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " / " << c.name);
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match);
    }
}

TEST(SplitSpec, DirectoryPartRunsToTheLastSeparator) {
    struct Case {
        const char* spec;
        const char* directory;
        const char* pattern;
    };
    const Case cases[] = {
        {"*.TXT", "", "*.TXT"},          {"DOCS\\*.TXT", "DOCS\\", "*.TXT"}, {"a/b\\c/*.md", "a/b\\c/", "*.md"},
        {"A:*.TXT", "", "A:*.TXT"},      {"/", "/", ""},                     {"DOCS", "", "DOCS"},
        {"docs/", "docs/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const FileSpecPieces pieces = split_file_spec(c.spec);
        EXPECT_EQ(pieces.directory, c.directory);
        EXPECT_EQ(pieces.pattern, c.pattern);
    }
    EXPECT_EQ(system_path("DOCS\\SUB\\A.TXT"), "DOCS/SUB/A.TXT");
}

// Gathers the names in the order the search yields them. Any nonzero code ends the loop, so "none"
// and "unreadable" both come back as an empty list; a test that must tell them apart calls
// find_first itself.
std::vector<std::string> all_found(const std::string& spec) {
    std::vector<std::string> names;
    FindRecord r;
    for (int rc = find_first(spec, kFindFiles, r); rc == 0; rc = find_next(r)) names.push_back(r.name);
    return names;
}

TEST(FindFiles, OrdinaryFilesOnlyInByteOrder) {
    test::TempDir dir;
    for (const char* name : {"B.TXT", "A.TXT", "a.TXT", "\xC3\xA9.TXT", ".HIDDEN.TXT", "C.TXT"}) dir.write(name, "x");
    // From here on come entries whose names match but whose kind decides. The directory, the pipe,
    // the dangling link and the link to a directory must stay out, while LINK.TXT counts because
    // it leads to an ordinary file.
    dir.mkdir("OLD.TXT");
    mkfifo((dir.path() + "/PIPE.TXT").c_str(), 0644);
    symlink("A.TXT", (dir.path() + "/LINK.TXT").c_str());
    symlink("missing", (dir.path() + "/DANGLING.TXT").c_str());
    symlink("OLD.TXT", (dir.path() + "/DIRLINK.TXT").c_str());
    dir.write("RO.TXT", "x", 0444);
    // Bytes compare as unsigned: 'R' (0x52) comes before 'a' (0x61), and 0xC3 comes last. With
    // signed bytes the accented name would lead the list. The hidden name is missing because the
    // pattern does not begin with a dot.
    EXPECT_EQ(all_found("*.TXT"),
              (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "LINK.TXT", "RO.TXT", "a.TXT", "\xC3\xA9.TXT"}));
    EXPECT_EQ(all_found(".*"), (std::vector<std::string>{".HIDDEN.TXT"}));
    EXPECT_EQ(all_found("OLD.TXT"), std::vector<std::string>{});
    EXPECT_EQ(all_found("*.*").size(), 7u);
}

TEST(FindFiles, DirectoryPartWithEitherSeparator) {
    test::TempDir dir;
    dir.mkdir("DOCS");
    dir.mkdir("DOCS/SUB");
    dir.write("DOCS/SUB/A.TXT", "x");
    dir.write("DOCS/B.TXT", "x");
    EXPECT_EQ(all_found("DOCS\\SUB\\*.TXT"), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(all_found("DOCS/*.TXT"), std::vector<std::string>{"B.TXT"});
    // A directory's own name is not searched for its contents; it is a literal name that is no
    // ordinary file.
    EXPECT_EQ(all_found("DOCS"), std::vector<std::string>{});
    EXPECT_EQ(all_found("NOWHERE/*.TXT"), std::vector<std::string>{});
    EXPECT_EQ(all_found(""), std::vector<std::string>{});
    // A name of 5000 bytes is beyond what common file systems accept, and must end as an empty
    // result.
    EXPECT_EQ(all_found(std::string(5000, 'x') + "/*"), std::vector<std::string>{});
}

TEST(FindFiles, LiteralNamesFollowTheSameRules) {
    test::TempDir dir;
    dir.write("A.TXT", "x");
    dir.write(".HIDDEN", "x");
    dir.mkdir("SUB");
    symlink("A.TXT", (dir.path() + "/LINK").c_str());
    symlink("gone", (dir.path() + "/DANGLING").c_str());
    struct Case {
        const char* spec;
        int result;
    };
    // A missing directory means nothing was found, but a path that goes through the ordinary file
    // A.TXT as if it were a directory is unreadable. This holds for literal names and patterns
    // alike.
    const Case cases[] = {
        {"A.TXT", 0},         {"./A.TXT", 0},      {"a.txt", kFindNone},       {".HIDDEN", 0},
        {"SUB", kFindNone},   {"LINK", 0},         {"DANGLING", kFindNone},    {".", kFindNone},
        {"GONE/A.TXT", kFindNone},                 {"A.TXT/X", kFindUnreadable},
        {"A.TXT/*", kFindUnreadable},              {"GONE/*", kFindNone},
        {"SUB\\..\\A.TXT", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        FindRecord r;
        EXPECT_EQ(find_first(c.spec, kFindFiles, r), c.result);
    }
}

// Every pattern over one reading finds what a plain walk through the whole listing
// finds: the lookups by the text before the first wildcard and after the last must
// never lose a name.
TEST(DirectoryReadings, AgreeWithAWalkThroughEveryName) {
    test::TempDir dir;
    std::vector<std::string> names = {"a", "ab", "abc", "b.txt", "ba.txt", ".h.txt", ".hidden", "x.t", "A.TXT",
                                      "\xC3\xA9t\xC3\xA9.txt", "\xFF.txt", "txt", "a.txt.bak", "aa", "aaa"};
    // Numbers divisible by 3 get ".dat", the others ".txt": f10000.dat, f10001.txt, and f10299.txt
    // at the end, since 299 leaves 2.
    for (int i = 0; i < 300; ++i) names.push_back("f" + std::to_string(10000 + i) + (i % 3 ? ".txt" : ".dat"));
    for (const std::string& name : names) dir.write(name, "x");
    dir.mkdir("d.txt");
    symlink("abc", (dir.path() + "/l.txt").c_str());
    symlink("gone", (dir.path() + "/dangling.txt").c_str());
    // The expected list leaves out d.txt and dangling.txt, and adds l.txt, which leads to an
    // ordinary file. It is sorted because results are compared in order.
    std::vector<std::string> files = names;
    files.push_back("l.txt");
    std::sort(files.begin(), files.end());
    // "a*a" guards against text before and after the star sharing a byte: "aa" and "aaa" match,
    // "a" alone does not.
    const char* const patterns[] = {"*",       "*.*",        "*.txt",   "f1*",       "f1*.txt",  "f100?5.t?t",
                                    "*5.dat",  "?",          "a*",      "*a",        "a*a",      "*a*",
                                    ".*",      ".h*.txt",    "*.t?t",   "\xC3\xA9*", "*\xA9.txt", "??.txt",
                                    "f10299.txt", "*0?.txt", "f*0",     "x.?",       "*.TXT",    "f10*9.dat"};
    DirectoryReadings readings;
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        std::vector<std::string> expected;
        // wildcard_match gives a leading dot no special treatment, so the walk applies the
        // hidden-name rule itself.
        for (const std::string& name : files)
            if ((name[0] != '.' || pattern[0] == '.') && wildcard_match(pattern, name)) expected.push_back(name);
        FindRecord r;
        ASSERT_TRUE(readings.match(".", pattern, r));
        EXPECT_EQ(r.names, expected);
        // links runs parallel to names, and is set only for the entry reached through a symbolic
        // link.
        for (std::size_t i = 0; i < r.names.size(); ++i) EXPECT_EQ(r.links[i], r.names[i] == "l.txt") << r.names[i];
    }
}

// A pass reads a directory once: what comes later in the pass is not seen; a new pass
// sees it. Every way of naming the directory is the same directory.
TEST(DirectoryReadings, EachDirectoryIsReadOncePerPass) {
    test::TempDir dir;
    dir.mkdir("IN");
    dir.write("IN/A.TXT", "x");
    DirectoryReadings pass;
    FindRecord r;
    // This first search makes the reading that the later ones on the same object share, so it must
    // come before B.TXT is written.
    ASSERT_EQ(find_first(pass, "IN/*.TXT", kFindFiles, r), 0);
    dir.write("IN/B.TXT", "x");
    for (const char* spec : {"IN/*.TXT", "./IN\\*.TXT", "IN//?.TXT"}) {
        SCOPED_TRACE(spec);
        EXPECT_EQ(find_first(pass, spec, kFindFiles, r), 0);
        // The record is reused, so each search must replace its names rather than add to them.
        EXPECT_EQ(r.names, std::vector<std::string>{"A.TXT"});
    }
    EXPECT_EQ(find_first(pass, "IN/B.TXT", kFindFiles, r), 0);  // a literal name is looked up itself
    DirectoryReadings next;
    EXPECT_EQ(find_first(next, "IN/*.TXT", kFindFiles, r), 0);
    EXPECT_EQ(r.names, (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// Reading and matching a large directory stop now and then for the poll, which may end
// the search by throwing.
TEST(DirectoryReadings, PollWhileReadingALargeDirectory) {
    test::TempDir dir;
    dir.mkdir("BIG");
    for (int i = 0; i < 10000; ++i) test::TempDir::write_here("BIG/" + std::to_string(i), "");
    DirectoryReadings readings;
    int polls = 0;
    readings.poll = [&] { ++polls; };
    FindRecord r;
    ASSERT_TRUE(readings.match("BIG", "*", r));
    EXPECT_EQ(r.names.size(), 10000u);
    // A lower bound only: how often the poll runs may change, as long as it runs repeatedly over
    // 10000 entries.
    EXPECT_GE(polls, 4);
    // A fresh object has no reading of BIG yet, so this search has to read the directory again.
    // The exception must pass through match to the caller.
    DirectoryReadings stopped;
    stopped.poll = [] { throw std::runtime_error("signal"); };
    EXPECT_THROW(stopped.match("BIG", "1*", r), std::runtime_error);
}

TEST(FindDirectory, AnyEntryOfThatExactName) {
    test::TempDir dir;
    dir.mkdir("OUT");
    dir.write("FILE", "x");
    symlink("missing", (dir.path() + "/DANGLING").c_str());
    FindRecord r;
    EXPECT_EQ(find_first("OUT", kFindAnyEntry, r), 0);
    EXPECT_EQ(find_first("FILE", kFindAnyEntry, r), 0);
    // The entry itself counts here, so a dangling link is found, although a search for ordinary
    // files refuses it.
    EXPECT_EQ(find_first("DANGLING", kFindAnyEntry, r), 0);
    EXPECT_NE(find_first("O*", kFindAnyEntry, r), 0);  // taken literally
    EXPECT_NE(find_first("", kFindAnyEntry, r), 0);
    // The result is 0 or the errno value. Parents are not created, and the later EEXIST depends on
    // this call having made NEW.
    EXPECT_EQ(make_directory("NEW"), 0);
    EXPECT_EQ(make_directory("MISSING/NEW"), ENOENT);
    EXPECT_EQ(make_directory(""), ENOENT);
    EXPECT_EQ(make_directory("NEW"), EEXIST);
    EXPECT_EQ(make_directory("OUT\\INNER"), 0);
    EXPECT_TRUE(dir.exists("OUT/INNER"));
}

// The system's reason for a failure is handed back, for the line that names it.
TEST(FileErrors, TheSystemsReasonIsKept) {
    test::TempDir dir;
    dir.mkdir("SUB");
    dir.write("A.TXT", "x");
    struct Case {
        const char* path;
        int error;
    };
    // A read-only POSIX open() accepts a directory, so reporting EISDIR for SUB takes more than
    // passing on that call's result.
    for (const Case& c : {Case{"MISSING", ENOENT}, Case{"SUB", EISDIR}, Case{"A.TXT/X", ENOTDIR}, Case{"A.TXT", 0}}) {
        SCOPED_TRACE(c.path);
        InputFile input;
        EXPECT_EQ(input.open(c.path), c.error == 0);
        EXPECT_EQ(input.error(), c.error);
    }
    OutputDirectory not_a_directory;
    EXPECT_FALSE(not_a_directory.open("A.TXT"));
    OutputFile output;
    // The directory never opened, and making a file in it must report that same reason, ENOTDIR.
    EXPECT_FALSE(output.make(not_a_directory, "B.TXT", 0644));
    EXPECT_EQ(output.error(), ENOTDIR);
    OutputDirectory here;
    ASSERT_TRUE(here.open("."));
    ASSERT_TRUE(output.make(here, "SUB", 0644));  // the copy is made; its name is refused
    EXPECT_EQ(output.check_name({}), OutputFile::Failed);
    // The same object failed with ENOTDIR before, so the newer reason must have replaced it.
    EXPECT_EQ(output.error(), EISDIR);
    FindRecord r;
    EXPECT_EQ(find_first("A.TXT/*", kFindFiles, r), kFindUnreadable);
    EXPECT_EQ(r.error, ENOTDIR);
    EXPECT_EQ(find_first("A.TXT/B", kFindFiles, r), kFindUnreadable);
    EXPECT_EQ(r.error, ENOTDIR);
    EXPECT_EQ(find_first("MISSING/*", kFindFiles, r), kFindNone);
    // A missing directory is no error, and the ENOTDIR left in the record by the search before
    // must be cleared.
    EXPECT_EQ(r.error, 0);
}

}  // namespace
}  // namespace tvr
