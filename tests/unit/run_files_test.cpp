// Whole runs over real files: finding and counting, the output directory, progress lines,
// and everything that keeps the input files safe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/signals.h"
#include "support/fault_streams.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::RunOutcome;
using test::run_in_memory;
using test::run_line_mode;

// Each test starts with a fresh temporary directory that holds two inputs. A.TXT contains "foo"
// twice and B.TXT not at all, so a run over *.TXT with -sfoo gives counts of 2 and 0. The tests
// pass relative names both to the program and to calls such as unlink, so they depend on the
// temporary directory being the current directory for as long as the TempDir lives.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("A.TXT", "foo one\r\nfoo\r\n");
        dir.write("B.TXT", "nothing here\r\n");
    }
    // Every file of a directory with its content, to see that nothing else changed.
    std::string snapshot(const std::string& where = ".") const {
        // The result is one string of name=content; pieces in the order dir.list gives, so two
        // snapshots can be compared with ==. It does not descend into directories, which is why a
        // test that also cares about OUT has to add snapshot("OUT").
        std::string all;
        for (const std::string& name : dir.list(where)) {
            struct stat st;
            // stat follows links, so a link to a regular file is recorded with its target's
            // content, while directories, pipes and dangling links add nothing to the string.
            if (stat((dir.path() + "/" + where + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                all += name + "=" + dir.read(where + "/" + name) + ";";
        }
        return all;
    }
    bool no_temporary_files(const std::string& where) const {
        // Temporary copies are recognised by the ".tvr-" prefix alone. A change to that prefix in
        // the program must be made here too, or this check would pass with leftovers present.
        for (const std::string& name : dir.list(where))
            if (name.rfind(".tvr-", 0) == 0) return false;
        return true;
    }
    test::TempDir dir;
};

TVR_RUN_SUITE(FilesTest);

// The whole standard output is compared, so this test pins the order of the messages as well as
// their wording: the directory lines, the two strings, the file count, then one line per file.
// B.TXT has no match and still gets a copy with unchanged content.
TEST_F(FilesTest, TypicalRun) {
    const std::string inputs = snapshot();
    const RunOutcome r = run_line_mode({"-sfoo", "-rbar", "-oOUT", "*.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.backend->output,
              "Output directory does not exist...\n"
              "Creating 'OUT'\n"
              "Search  string is 'foo'.\n"
              "Replace string is 'bar'.\n"
              "There are 2 files to search.\n\n"
              "Searching file -->A.TXT              2 replacements\n"
              "Searching file -->B.TXT              0 replacements\n");
    EXPECT_EQ(r.backend->error, "[Exit Message] Normal Completion.\n");
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar one\r\nbar\r\n");
    EXPECT_EQ(dir.read("OUT/B.TXT"), "nothing here\r\n");
    EXPECT_EQ(dir.list("OUT"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // The first snapshot must be a prefix of the second, which shows that neither input changed
    // and that no new regular file sorted in among them.
    EXPECT_EQ(snapshot().substr(0, inputs.size()), inputs);  // the inputs, and OUT after them
}

// The name column grows for a long name instead of cutting it, a count of one takes the singular
// "replacement", and a seven-digit count is printed whole. The second run also shows that the line
// gives the name without its directory: BIG/X.DAT appears as X.DAT.
TEST_F(FilesTest, ProgressLineFormat) {
    dir.write("A-NAME-LONGER-THAN-TWELVE.TXT", "foo");
    std::string many;
    // Every byte is a match for -sx, so the file size, 1234567, is also the expected count.
    for (int i = 0; i < 1234567; ++i) many += 'x';
    dir.mkdir("BIG");
    dir.write("BIG/X.DAT", many);
    const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "A-*"});
    EXPECT_NE(r.backend->output.find("\nSearching file -->A-NAME-LONGER-THAN-TWELVE.TXT       1 replacement\n"),
              std::string::npos)
        << r.backend->output;
    const RunOutcome counts = run_line_mode({"-n", "-sx", "-rbar", "-oOUT", "BIG/*"});
    EXPECT_NE(counts.backend->output.find("\nSearching file -->X.DAT         1234567 replacements\n"),
              std::string::npos)
        << counts.backend->output;
}

// Of the names that end in .TXT, three count: A.TXT, B.TXT and LINK.TXT, which leads to a regular
// file. The directory, the hidden name, the pipe and the dangling link are passed over without an
// error, so the status stays 0.
TEST_F(FilesTest, WhatASpecificationMatches) {
    dir.mkdir("OLD.TXT");
    dir.write(".HIDDEN.TXT", "foo");
    // The pipe has no writer, so a program that opened it for reading in the ordinary way would
    // hang here rather than fail.
    mkfifo((dir.path() + "/PIPE.TXT").c_str(), 0644);
    symlink("A.TXT", (dir.path() + "/LINK.TXT").c_str());
    symlink("gone", (dir.path() + "/DANGLING.TXT").c_str());
    const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.backend->output.find("There are 3 files to search."), std::string::npos);
    EXPECT_EQ(dir.list("OUT"), (std::vector<std::string>{"A.TXT", "B.TXT", "LINK.TXT"}));
    // The copy made for a link is a regular rewrite of what the link leads to, stored under the
    // link's own name.
    EXPECT_EQ(dir.read("OUT/LINK.TXT"), "bar one\r\nbar\r\n");
}

// The message repeats the specification as typed, backslash included, with its letters in
// capitals; the byte E9 is left as it is. One specification without a match is enough to end the
// run with status 1, even when others match.
TEST_F(FilesTest, NoMatchNamesTheSpecificationInCapitals) {
    dir.mkdir("DOCS");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string hint;  // the line that follows it, for a directory
    };
    // In the last row both X* and Y* match nothing, and the message names X*, the first of them in
    // argument order. B*, ?.TXT and A* do match, so overlapping specifications are no error.
    const Case cases[] = {
        {{"-sfoo", "docs\\*.txt"}, "No files match 'DOCS\\*.TXT'.", ""},
        {{"-sfoo", "DOCS"}, "No files match 'DOCS'.", "tvr: DOCS is a directory: -t 'DOCS/*' walks it\n"},
        {{"-sfoo", "*.TXT", "none\xE9.md"}, "No files match 'NONE\xE9.MD'.", ""},
        {{"-sfoo", "/"}, "No files match '/'.", "tvr: / is a directory: -t '/*' walks it\n"},
        {{"-sfoo", "a:*.txt"}, "No files match 'A:*.TXT'.", ""},
        {{"-sfoo", "*.TXT", "B*", "?.TXT", "X*", "A*", "Y*"}, "No files match 'X*'.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunOutcome r = run_line_mode(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.backend->error, "[Error Message] " + c.message + "\n" + c.hint);
        EXPECT_FALSE(dir.exists("OUT"));
    }
}

TEST_F(FilesTest, SignalWhileCountingEndsTheRunBeforeAnythingIsMade) {
    // The order matters: the handlers must be in place before raise, or SIGTERM would kill the
    // test process, and clearing first keeps a signal left by an earlier test from being taken for
    // this one. raise returns after the handler has run, so the signal is already pending when
    // run_program starts.
    install_signal_handlers();
    clear_pending_signal();
    raise(SIGTERM);
    MemoryBackend backend;
    backend.line = true;
    const int status = run_program({"-n", "-sfoo", "-rbar", "*.TXT", "-oOUT"}, backend);
    // Handlers and the pending signal belong to the whole process. Without this reset, later tests
    // would run with these handlers, and the pending SIGTERM could end their runs too.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
    clear_pending_signal();
    // This is the shell's convention for death by a signal: SIGTERM is 15, so the status is 143.
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_FALSE(dir.exists("OUT"));
}

// A backslash in a specification separates directories just as a slash does, and the copy drops
// the directory part: DOCS\*.TXT gives OUT/C.TXT. A colon is an ordinary character of the name, so
// A:X.TXT is found in the current directory and keeps its full name in OUT.
TEST_F(FilesTest, DirectoryPartAndDosSeparators) {
    dir.mkdir("DOCS");
    dir.write("DOCS/C.TXT", "foo in docs");
    dir.write("A:X.TXT", "foo with a colon");
    const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "DOCS\\*.TXT", "A:*.TXT"});
    EXPECT_EQ(r.status, 0) << r.backend->error;
    EXPECT_EQ(dir.read("OUT/C.TXT"), "bar in docs");
    EXPECT_EQ(dir.read("OUT/A:X.TXT"), "bar with a colon");
}

TEST_F(FilesTest, OutputDirectoryFoundCreatedOrRefused) {
    dir.mkdir("HAVE");
    dir.write("PLAIN", "an ordinary file");
    struct Case {
        std::string dir_switch;
        // This is compared as a prefix. Where it ends in "Search", the run got past the directory
        // step and began to print the search string; where it stops after the "Creating" line,
        // nothing may be assumed about later output.
        std::string output;  // from the start of standard output
        std::string error;
        int status;
    };
    // The rows share one directory and run in order. A single level is created, so MISSING/NEW
    // fails because MISSING is absent, and an empty name fails in the same way. PLAIN exists, so
    // it passes the first check although it is a file, and the error comes when the first copy is
    // opened inside it. HAVE\SUB is printed as typed but is created as HAVE/SUB.
    const Case cases[] = {
        {"-oHAVE", "Output directory exists...\nSearch", "[Exit Message] Normal Completion.\n", 0},
        {"-oNEW", "Output directory does not exist...\nCreating 'NEW'\nSearch", "[Exit Message] Normal Completion.\n", 0},
        {"-oMISSING/NEW", "Output directory does not exist...\nCreating 'MISSING/NEW'\n",
         "[Error Message] Error creating output directory!!! Exiting....\ntvr: MISSING/NEW: No such file or directory\n",
         1},
        {"-o", "Output directory does not exist...\nCreating ''\n",
         "[Error Message] Error creating output directory!!! Exiting....\ntvr: : No such file or directory\n", 1},
        {"-oPLAIN", "Output directory exists...\nSearch",
         "[Error Message] error opening output file.\ntvr: PLAIN/A.TXT: Not a directory\n", 1},
        {"-oHAVE\\SUB", "Output directory does not exist...\nCreating 'HAVE\\SUB'\nSearch",
         "[Exit Message] Normal Completion.\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir_switch);
        const RunOutcome r = run_line_mode({"-sfoo", "-rbar", c.dir_switch, "A.TXT"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.backend->output.substr(0, c.output.size()), c.output);
        EXPECT_EQ(r.backend->error, c.error);
    }
    EXPECT_EQ(dir.read("NEW/A.TXT"), "bar one\r\nbar\r\n");
    EXPECT_EQ(dir.read("HAVE/SUB/A.TXT"), "bar one\r\nbar\r\n");
    EXPECT_EQ(dir.read("PLAIN"), "an ordinary file");
}

// Both directories named by -o are created, but the copies go to the last one. Repeated files are
// not merged: A.TXT twice and SUB/A.TXT count as three, and each is written to SECOND/A.TXT, so
// the order of the arguments decides which content remains.
TEST_F(FilesTest, TwoOutputSwitchesAndRepeatedSpecifications) {
    dir.mkdir("SUB");
    dir.write("SUB/A.TXT", "foo from sub");
    const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oFIRST", "-oSECOND", "A.TXT", "A.TXT", "SUB/A.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(dir.exists("FIRST"));
    EXPECT_TRUE(dir.list("FIRST").empty());
    EXPECT_NE(r.backend->output.find("There are 3 files to search."), std::string::npos);
    // Rewritten three times under one name; the copy written last remains.
    std::size_t lines = 0;
    // The search resumes one character after the last hit, which moves past it and counts each
    // progress line once.
    for (std::size_t at = r.backend->output.find("-->A.TXT"); at != std::string::npos;
         at = r.backend->output.find("-->A.TXT", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(dir.read("SECOND/A.TXT"), "bar from sub");
}

// The comparison has to be about which directory a name leads to, not how it is spelled. A dot, an
// absolute path, a link, a trailing slash and a path through ".." must all be recognised as the
// directory the inputs come from.
TEST_F(FilesTest, OutputDirectoryMustNotBeAnInputDirectory) {
    dir.mkdir("OUT");
    dir.write("OUT/C.TXT", "foo");
    symlink(".", (dir.path() + "/HERE").c_str());
    // In the fifth row *.TXT alone would be acceptable with -oOUT; the literal name after it lies
    // in OUT and makes the whole run fail. That name mixes both separators, so its directory part
    // must be split off at the backslash.
    const std::vector<std::vector<std::string>> runs = {
        {"-sfoo", "-rbar", "-o.", "*.TXT"},
        {"-sfoo", "-rbar", "-o" + dir.path(), "A.TXT"},
        {"-sfoo", "-rbar", "-oHERE", "*.TXT"},
        {"-sfoo", "-rbar", "-oOUT/", "OUT/*.TXT"},
        {"-sfoo", "-rbar", "-oOUT", "*.TXT", "./OUT\\C.TXT"},
        {"-sfoo", "-rbar", "-oOUT/..", "B.TXT"},
    };
    // OUT is added separately because snapshot skips directories. The same string must come back
    // after each run, which proves that a refused run changes no file in either place.
    const std::string before = snapshot() + snapshot("OUT");
    for (const auto& args : runs) {
        SCOPED_TRACE(args[2]);
        const RunOutcome r = run_line_mode(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.backend->error, "[Error Message] Output directory must differ from the input directory.\n");
        // The refusal must come before the first progress line, since by then a copy might already
        // have replaced an input.
        EXPECT_EQ(r.backend->output.find("Searching"), std::string::npos);
        EXPECT_EQ(snapshot() + snapshot("OUT"), before);
    }
}

TVR_RUN_SUITE(LinkedInputs);

// An input that leads, at any step of its chain of links, to a name in the output
// directory would be read after its copy (or an earlier one) has replaced that name.
TEST(LinkedInputs, ChainsThroughTheOutputDirectoryAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        // The links are created in this order. A relative text is resolved from the directory that
        // holds the link, so in/x.txt with the text ../OUT/a.txt leads to OUT/a.txt. A leading @
        // marks an absolute path below the temporary directory.
        std::vector<std::pair<std::string, std::string>> links;  // link, its text
        std::string spec;
        bool refused;
    };
    // What decides is whether some step of the chain names an entry directly in OUT. OUT/a.txt,
    // OUT/l.txt and OUT/d are such entries, so they are refused. OUT/sub/f.txt lies one level
    // deeper and OUT/../ELSE/f.txt merely passes through, so no copy can take either name and both
    // runs go ahead.
    const Case cases[] = {
        {"into the output", {{"in/x.txt", "../OUT/a.txt"}}, "in/*.txt", true},
        {"a literal name", {{"in/x.txt", "../OUT/a.txt"}}, "in/x.txt", true},
        {"through a link in the output", {{"in/x.txt", "../OUT/l.txt"}, {"OUT/l.txt", "../ELSE/f.txt"}}, "in/*.txt", true},
        {"at the second step", {{"in/x.txt", "../MID/m.txt"}, {"MID/m.txt", "../OUT/a.txt"}}, "in/*.txt", true},
        {"through a linked directory", {{"OUTLINK", "OUT"}, {"in/x.txt", "../OUTLINK/a.txt"}}, "in/*.txt", true},
        // A link there is a name a copy may replace, whatever it leads to.
        {"through a directory link in the output", {{"OUT/d", "../ELSE"}, {"in/x.txt", "../OUT/d/f.txt"}}, "in/*.txt",
         true},
        {"through a directory of the output", {{"in/x.txt", "../OUT/sub/f.txt"}}, "in/*.txt", false},
        {"an absolute link", {{"in/x.txt", "@/OUT/a.txt"}}, "in/*.txt", true},
        {"through the output and out again", {{"in/x.txt", "../OUT/../ELSE/f.txt"}}, "in/*.txt", false},
        {"elsewhere", {{"in/x.txt", "../ELSE/f.txt"}}, "in/*.txt", false},
        {"beside it", {{"in/x.txt", "a.txt"}}, "in/*.txt", false},
        {"through two links elsewhere", {{"in/x.txt", "../MID/m.txt"}, {"MID/m.txt", "../ELSE/f.txt"}}, "in/*.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps the links of one row from affecting the next.
        test::TempDir dir;
        for (const char* d : {"in", "OUT", "MID", "ELSE", "OUT/sub"}) dir.mkdir(d);
        dir.write("OUT/sub/f.txt", "else foo");
        dir.write("in/a.txt", "new foo");
        dir.write("OUT/a.txt", "ORIGINAL foo");
        dir.write("ELSE/f.txt", "else foo");
        for (const auto& link : c.links) {
            const std::string text = link.second[0] == '@' ? dir.path() + link.second.substr(1) : link.second;
            ASSERT_EQ(symlink(text.c_str(), link.first.c_str()), 0);
        }
        const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", c.spec});
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.backend->error, "[Error Message] Output directory must differ from the input directory.\n");
            EXPECT_EQ(r.backend->output.find("Searching"), std::string::npos);
            EXPECT_EQ(dir.read("OUT/a.txt"), "ORIGINAL foo");
        } else {
            EXPECT_EQ(r.status, 0) << r.backend->error;
            // A link with the text a.txt leads to in/a.txt, which holds "new foo". The other
            // accepted rows end at a file that holds "else foo", so the content of the copy also
            // proves that the chain was followed to the right end.
            EXPECT_EQ(dir.read("OUT/x.txt"), c.links.back().second == "a.txt" ? "new bar" : "else bar");
        }
        EXPECT_EQ(dir.read("ELSE/f.txt"), "else foo");
    }
}

// A hard link makes OUT/A.TXT the same file as the input although the two directories differ, so
// the directory comparison cannot catch it. The file itself has to be compared before its copy is
// put in place.
TEST_F(FilesTest, OutputThatIsTheInputItselfIsRefused) {
    dir.mkdir("OUT");
    ASSERT_EQ(link((dir.path() + "/A.TXT").c_str(), (dir.path() + "/OUT/A.TXT").c_str()), 0);
    const RunOutcome r = run_line_mode({"-sfoo", "-rbar", "-oOUT", "*.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.backend->error, "[Error Message] Output file is the input file itself.\n");
    EXPECT_EQ(dir.read("A.TXT"), "foo one\r\nfoo\r\n");
    EXPECT_TRUE(no_temporary_files("OUT"));
}

// Unlike a hard link, a symbolic link in OUT does not stop the run, even when it leads back to an
// input. The copy takes over the name of the link, and the file behind it must keep its content.
TEST_F(FilesTest, SymbolicLinkInTheOutputIsReplacedNotFollowed) {
    dir.mkdir("OUT");
    dir.write("TARGET", "keep me");
    symlink("../TARGET", (dir.path() + "/OUT/A.TXT").c_str());
    symlink("../B.TXT", (dir.path() + "/OUT/B.TXT").c_str());  // a link back to an input
    const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"});
    EXPECT_EQ(r.status, 0) << r.backend->error;
    EXPECT_EQ(dir.read("TARGET"), "keep me");
    EXPECT_EQ(dir.read("B.TXT"), "nothing here\r\n");
    struct stat st;
    // lstat is needed here: stat would follow a link that had been left in place and report
    // TARGET, a regular file, so the check would prove nothing.
    ASSERT_EQ(lstat((dir.path() + "/OUT/A.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar one\r\nbar\r\n");
}

// The input's bits, less set-user-ID, set-group-ID and the creation mask, as cp gives
// them, on both ways of making a copy.
TEST_F(FilesTest, PermissionBitsAsCpGivesThem) {
    struct Case {
        mode_t in, mask, out;
    };
    // Each result is the input mode with 06000 and the mask removed: 04755 loses 04000 and becomes
    // 0755, while 01777 under 022 keeps the sticky bit and becomes 01755. The first row also
    // creates OUT, so its mask must leave the directory usable; the mask 0777 comes last and meets
    // an OUT that already exists.
    const Case cases[] = {
        {0644, 022, 0644}, {0755, 022, 0755}, {0400, 022, 0400}, {04755, 022, 0755}, {02750, 022, 0750},
        {01777, 022, 01755}, {0777, 077, 0700}, {0666, 002, 0664}, {0777, 0, 0777}, {06777, 0, 0777},
        {0640, 0777, 0},
    };
    // The creation mask belongs to the process, so the old value is kept and put back at the end.
    // Between runs it returns to 022, so that the mask under test does not affect the files the
    // test itself makes.
    const mode_t saved = umask(022);
    for (bool unnamed : {true, false}) {
        RunHooks hooks;
        hooks.unnamed_copies = unnamed;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (unnamed ? "without a name, " : "with a temporary name, ") << std::oct
                                            << c.in << " under umask " << c.mask);
            dir.write("P.TXT", "foo", 0644);
            // chmod is not subject to the creation mask and can set the set-ID and sticky bits, so
            // the input has exactly the mode of the row.
            chmod((dir.path() + "/P.TXT").c_str(), c.in);
            umask(c.mask);
            const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "P.TXT"}, {}, hooks);
            umask(022);
            ASSERT_EQ(r.status, 0) << r.backend->error;
            struct stat st;
            ASSERT_EQ(stat((dir.path() + "/OUT/P.TXT").c_str(), &st), 0);
            // The mask 07777 takes in the set-ID and sticky bits, which a comparison with 0777
            // would overlook.
            EXPECT_EQ(st.st_mode & 07777, c.out);
            // The next row then starts with a free name. Removing a name needs rights on the
            // directory, not on the file, so this works even for a copy with mode 0.
            unlink((dir.path() + "/OUT/P.TXT").c_str());
        }
    }
    umask(saved);
}

TEST_F(FilesTest, ReadAndWriteErrorsLeaveNothingHalfWritten) {
    std::string big;
    // This makes 1200000 bytes, and since "bar" is as long as "foo" the copy would have the same
    // size. Failures after 500000 bytes read or 700000 written therefore both fall in the middle
    // of the file.
    for (int i = 0; i < 300000; ++i) big += "foo-";
    dir.write("A.TXT", big);
    dir.mkdir("OUT");
    dir.write("OUT/A.TXT", "earlier copy");
    struct Case {
        const char* name;
        long long read_after, write_after;  // bytes before reading or writing fails; -1 for never
        std::string message;
    };
    const Case cases[] = {
        {"read error", 500000, -1, "[Error Message] error reading input file.\n"},
        {"full disk", -1, 700000, "[Error Message] error writing output file.\n"},
        {"read error at once", 0, -1, "[Error Message] error reading input file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHooks hooks;
        // A null argument leaves that direction undisturbed, so each row breaks either reading or
        // writing. The test for >= 0 lets 0 through as a real limit, for a read that fails at
        // once.
        hooks.streams = test::streams_around(c.read_after >= 0 ? test::failing_reads(c.read_after) : nullptr,
                                             c.write_after >= 0 ? test::failing_writes(c.write_after) : nullptr);
        const RunOutcome r = run_line_mode({"-sfoo", "-rbar", "-oOUT", "A.TXT", "B.TXT"}, {}, hooks);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.backend->error, c.message);
        // The earlier copy can survive only if the new one is built apart and takes the name after
        // it is complete. Opening OUT/A.TXT for writing directly would break this.
        EXPECT_EQ(dir.read("OUT/A.TXT"), "earlier copy");
        EXPECT_FALSE(dir.exists("OUT/B.TXT"));  // the run ended at the first file
        EXPECT_TRUE(no_temporary_files("OUT"));
        EXPECT_EQ(dir.read("A.TXT"), big);
        // The progress line stays without its count.
        EXPECT_EQ(r.backend->output.substr(r.backend->output.size() - 30), "Searching file -->A.TXT       ");
    }
}

// A copy is made without a name where the file system allows it, else under a hidden
// temporary name; both ways keep every promise.
TEST_F(FilesTest, BothWaysOfMakingACopy) {
    std::string big;
    // These 400000 bytes are twice the limit of 200000 used below, so the write is sure to fail
    // before the copy is complete.
    for (int i = 0; i < 100000; ++i) big += "foo-";
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "without a name" : "with a temporary name");
        RunHooks ways;
        ways.unnamed_copies = unnamed;
        // This clears what the first way left behind. rmdir removes only an empty directory, so a
        // new output name in this test must be added to the list. In the first round there is
        // nothing to remove from OUT, and the failing calls do no harm.
        for (const char* d : {"OUT/A.TXT", "OUT/B.TXT", "OUT/L.TXT", "OUT/R.TXT", "OUT/BIG.TXT", "TARGET"}) unlink(d);
        rmdir("OUT");
        dir.mkdir("OUT");
        // The mode 0604 differs from the usual 0644, so finding it on the copy shows that it came
        // from the input and not from a default.
        dir.write("R.TXT", "foo", 0604);
        dir.write("BIG.TXT", big);
        dir.write("OUT/B.TXT", "earlier copy");
        dir.write("TARGET", "keep me");
        symlink("../TARGET", (dir.path() + "/OUT/L.TXT").c_str());
        dir.write("L.TXT", "foo");
        const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, {}, ways);
        EXPECT_EQ(r.status, 0) << r.backend->error;
        EXPECT_EQ(dir.read("OUT/A.TXT"), "bar one\r\nbar\r\n");  // a free name
        EXPECT_EQ(dir.read("OUT/B.TXT"), "nothing here\r\n");    // a taken one
        EXPECT_EQ(dir.read("OUT/L.TXT"), "bar");                   // a link, replaced
        EXPECT_EQ(dir.read("TARGET"), "keep me");
        struct stat st;
        ASSERT_EQ(stat((dir.path() + "/OUT/R.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_TRUE(no_temporary_files("OUT"));
        // A failure half-way leaves neither a copy nor a temporary file.
        unlink("OUT/BIG.TXT");
        // Starting from ways keeps the choice of copying method, so the failure is tested for the
        // same method as the successful run above.
        RunHooks hooks = ways;
        hooks.streams = test::streams_around({}, test::failing_writes(200000));
        const RunOutcome failed = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "BIG.TXT", "B.TXT"}, {}, hooks);
        EXPECT_EQ(failed.status, 1);
        EXPECT_FALSE(dir.exists("OUT/BIG.TXT"));
        EXPECT_TRUE(no_temporary_files("OUT"));
        // BIG.TXT is gone because its earlier copy was removed first and the new one failed. The
        // other four copies are those of the first run; B.TXT is named after BIG.TXT and is not
        // reached.
        EXPECT_EQ(dir.list("OUT"), (std::vector<std::string>{"A.TXT", "B.TXT", "L.TXT", "R.TXT"}));
    }
}

// Standard output that fails half-way (a full disk): the copies whose log was written
// stay, the next one never takes its name, and the run ends in the error box.
TEST_F(FilesTest, StandardOutputThatFailsEndsTheRunBeforeTheNextCopy) {
    dir.write("C.TXT", "foo\n");
    dir.mkdir("OUT");
    // This undisturbed run supplies the byte offsets for the cases below. Its copies are then
    // removed while OUT stays, so the runs that follow start from an empty output directory.
    const RunOutcome whole = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"});
    ASSERT_EQ(whole.status, 0);
    for (const std::string& name : dir.list("OUT")) unlink(("OUT/" + name).c_str());
    // The offset of B.TXT's line is also the length of everything before it. With that many bytes
    // allowed, the line of A.TXT is written whole and the line of B.TXT fails at its first
    // character.
    const std::size_t before_b = whole.backend->output.find("Searching file -->B.TXT");
    ASSERT_NE(before_b, std::string::npos);
    struct Case {
        long long fail_after;
        std::vector<std::string> copies;
    };
    // With 0 bytes nothing is printed and nothing is copied. With one byte less than the whole
    // output just the final newline is lost: all three copies exist by then, but the run must
    // still report the failure with status 1.
    const Case cases[] = {
        {0, {}},
        {(long long)before_b, {"A.TXT"}},
        {(long long)whole.backend->output.size() - 1, {"A.TXT", "B.TXT", "C.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_after);
        const RunOutcome r = run_in_memory({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, [&](MemoryBackend& b) {
            b.line = true;
            b.fail_output_after = c.fail_after;
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.backend->error,
                  "[Error Message] error writing standard output.\n"
                  "tvr: standard output: No space left on device\n");
        EXPECT_EQ(dir.list("OUT"), c.copies);
        EXPECT_TRUE(no_temporary_files("OUT"));
        // Emptying OUT by the expected names is enough, since the comparison above has shown that
        // it holds no others.
        for (const std::string& name : c.copies) unlink(("OUT/" + name).c_str());
    }
}

// A directory cannot be replaced by a file, so the run has to stop with the system's reason and
// also clear away whatever it had prepared for the copy.
TEST_F(FilesTest, OutputNameTakenByADirectory) {
    dir.mkdir("OUT");
    dir.mkdir("OUT/A.TXT");
    const RunOutcome r = run_line_mode({"-sfoo", "-rbar", "-oOUT", "A.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.backend->error, "[Error Message] error opening output file.\ntvr: OUT/A.TXT: Is a directory\n");
    EXPECT_TRUE(no_temporary_files("OUT"));
}

TEST_F(FilesTest, FilesRemovedBeforeTheProcessingPassAreSkipped) {
    // The directory prompt comes between counting and rewriting.
    class RemovingBackend : public MemoryBackend {
    public:
        // Without -o the program asks for the output directory, and this call answers it. That
        // gives a fixed moment after the counting at which B.TXT can disappear, with no need for
        // timing.
        LineRead read_line(std::string& text, std::size_t limit, const WaitPoll& poll) override {
            unlink("B.TXT");
            return MemoryBackend::read_line(text, limit, poll);
        }
    };
    auto backend = std::make_unique<RemovingBackend>();
    backend->line = true;
    backend->lines = {"OUT"};
    const int status = run_program({"-n", "-sfoo", "-rbar", "*.TXT"}, *backend);
    EXPECT_EQ(status, 0);
    // The count printed earlier still includes B.TXT. It is not corrected afterwards; the missing
    // file simply gets no progress line and no copy.
    EXPECT_NE(backend->output.find("There are 2 files to search."), std::string::npos);
    EXPECT_EQ(backend->output.find("-->B.TXT"), std::string::npos);
    EXPECT_EQ(dir.list("OUT"), std::vector<std::string>{"A.TXT"});
}

TVR_CASE_LABEL(FilesTest, FilesGoneAtTheirTurnAreSkipped, "tsan");

// A file deleted after the rewriting pass read its directory, but before its turn, is
// simply not rewritten: no line, no copy, no failure; flat and in a tree alike.
TEST_F(FilesTest, FilesGoneAtTheirTurnAreSkipped) {
    // The file to go lies far enough behind the one whose line gives the signal that no
    // thread has begun it yet.
    class RemovingBackend : public MemoryBackend {
    public:
        // when is the text whose appearance in the output triggers the removal, and gone is the
        // path of the file to remove.
        RemovingBackend(std::string when, std::string gone) : when_(std::move(when)), gone_(std::move(gone)) {}
        void write_output(const MarkedText& text) override {
            MemoryBackend::write_output(text);
            // The base class has already added the new text, and the whole output is searched, so
            // a line that arrives in pieces is still recognised. The flag is set only when unlink
            // succeeds, which stops further attempts and lets the test check that the removal
            // really happened.
            if (!removed && output.find(when_) != std::string::npos) removed = unlink(gone_.c_str()) == 0;
        }
        bool removed = false;

    private:
        std::string when_, gone_;
    };
    dir.mkdir("IN");
    dir.mkdir("T");
    dir.mkdir("T/S");
    // The numbers 100 to 299 all have three digits, so the order of the names is the order of the
    // numbers. G250 comes 145 files after G105, whose line triggers the removal.
    for (int i = 100; i < 300; ++i) {
        dir.write("IN/G" + std::to_string(i) + ".TXT", "foo");
        dir.write("T/S/G" + std::to_string(i) + ".TXT", "foo");
    }
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* when;
        const char* gone;
        const char* copy;  // of the gone file
    } cases[] = {
        {"flat", {"IN/*.TXT"}, "-->G105", "IN/G250.TXT", "OUT/G250.TXT"},
        {"a tree", {"-t", "T/*.TXT"}, "-->S/G105", "T/S/G250.TXT", "OUT/S/G250.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemovingBackend backend(c.when, c.gone);
        backend.line = true;
        std::vector<std::string> args = {"-n", "-sfoo", "-rbar", "-oOUT"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunHooks hooks;
        hooks.threads = test::test_thread_count();
        EXPECT_EQ(run_program(args, backend, hooks), 0) << backend.error;
        EXPECT_TRUE(backend.removed);
        // The total was fixed before the removal and stays at 200, although 199 copies are made.
        EXPECT_NE(backend.output.find("There are 200 files to search."), std::string::npos);
        EXPECT_EQ(backend.output.find("G250"), std::string::npos);
        // The last file is done, with its count.
        const std::string last = backend.output.substr(backend.output.rfind("-->"));
        EXPECT_NE(last.find("G299.TXT "), std::string::npos) << last;
        // "1 replacement" and its newline are 14 characters.
        EXPECT_EQ(last.substr(last.size() - 14), "1 replacement\n");
        EXPECT_FALSE(dir.exists(c.copy));
    }
}

// A copy made under a temporary name carries the boot's id in it, so that one a crash
// leaves behind can be told from one still in the making.
TEST_F(FilesTest, ATemporaryNameCarriesTheBootId) {
    if (this_boot_id().empty()) GTEST_SKIP() << "the system tells no boot id";
    dir.mkdir("OUT");
    OutputDirectory out;
    ASSERT_TRUE(out.open("OUT"));
    OutputFile copy;
    ASSERT_TRUE(copy.make(out, "A.TXT", 0644, OutputFile::Unknown, false));
    // The list must be taken before discard, while the unfinished copy still has its temporary
    // name; afterwards OUT is expected to be empty.
    const std::vector<std::string> names = dir.list("OUT");
    copy.discard();
    ASSERT_EQ(names.size(), 1u);
    const std::string& name = names[0];
    // The first 42 characters are 5 for ".tvr-", 36 for the boot id and 1 for the hyphen. Twelve
    // lowercase hexadecimal digits follow at positions 42 to 53, and ".tmp" begins at 54.
    EXPECT_EQ(name.substr(0, 42), ".tvr-" + this_boot_id() + "-");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 42), 54u) << name;
    EXPECT_EQ(name.substr(54), ".tmp");
    EXPECT_TRUE(dir.list("OUT").empty());
}

TEST_F(FilesTest, FilesThatGrowOrShrinkBeforeTheProcessingPassAreTakenAsTheyAre) {
    // Between counting and rewriting (at the directory prompt) A.TXT grows and B.TXT
    // shrinks to nothing: each copy is made from what the file holds when it is read.
    class ChangingBackend : public MemoryBackend {
    public:
        LineRead read_line(std::string& text, std::size_t limit, const WaitPoll& poll) override {
            // A.TXT grows from 14 bytes to 300003, with its one match at the very end. A copy
            // limited to the size seen during counting would miss it. The helper is static because
            // a local class cannot reach the dir member of the fixture.
            test::TempDir::write_here("A.TXT", std::string(300000, 'x') + "foo");
            test::TempDir::write_here("B.TXT", "");
            return MemoryBackend::read_line(text, limit, poll);
        }
    };
    auto backend = std::make_unique<ChangingBackend>();
    backend->line = true;
    backend->lines = {"OUT"};
    EXPECT_EQ(run_program({"-n", "-sfoo", "-rbar", "*.TXT"}, *backend), 0);
    EXPECT_EQ(dir.read("OUT/A.TXT"), std::string(300000, 'x') + "bar");
    EXPECT_EQ(dir.read("OUT/B.TXT"), "");
    EXPECT_NE(backend->output.find("-->A.TXT              1 replacement\n"), std::string::npos);
}

TEST_F(FilesTest, DirectoryThatCannotBeReadAnyMoreIsAnError) {
    dir.mkdir("DOCS");
    dir.write("DOCS/C.TXT", "foo");
    // Between counting and rewriting, the directory becomes an ordinary file.
    class ReplacingBackend : public MemoryBackend {
    public:
        LineRead read_line(std::string& text, std::size_t limit, const WaitPoll& poll) override {
            unlink("DOCS/C.TXT");
            rmdir("DOCS");
            test::TempDir::write_here("DOCS", "now a file");
            return MemoryBackend::read_line(text, limit, poll);
        }
    };
    // The two forms fail at different steps. With a pattern the directory has to be read again, so
    // the error names DOCS; with a literal name the file itself is opened, so the error names
    // DOCS\C.TXT as it was typed.
    const std::pair<const char*, const char*> specs[] = {{"DOCS/*.TXT", "DOCS"}, {"DOCS\\C.TXT", "DOCS\\C.TXT"}};
    for (const auto& [spec, path] : specs) {
        SCOPED_TRACE(spec);
        // After the first round DOCS is an ordinary file, which rmdir refuses and unlink removes.
        // In the first round it is a directory with a file in it, so both calls fail and leave it
        // as it is.
        rmdir("DOCS");
        unlink("DOCS");
        dir.mkdir("DOCS");
        dir.write("DOCS/C.TXT", "foo");
        auto backend = std::make_unique<ReplacingBackend>();
        backend->line = true;
        backend->lines = {"OUT"};
        EXPECT_EQ(run_program({"-n", "-sfoo", "-rbar", "A.TXT", spec}, *backend), 1);
        // The prompt may have put text on standard error first, so the comparison starts at the
        // error message.
        EXPECT_EQ(backend->error.substr(backend->error.find("[Error")),
                  "[Error Message] error opening input file.\ntvr: " + std::string(path) + ": Not a directory\n");
        EXPECT_EQ(dir.read("OUT/A.TXT"), "bar one\r\nbar\r\n");  // the files before it are done
    }
}

TEST_F(FilesTest, SpansCaseFoldingAndDeletion) {
    // The first two comments are matched, the second across a line break. The last one has no
    // closing mark and must stay, so the count is 2 and the text becomes "<p>abc<!-- open".
    dir.write("P.HTM", "<p>a<!-- one -->b<!-- two\r\n -->c<!-- open");
    dir.write("M.TXT", "Foo fOO foo\xE9 FOO");
    // An empty replacement from the switches: -r with a value, then -r without one.
    const RunOutcome spans = run_line_mode({"-n", "-s<!--\\*-->", "-rX", "-r", "-oOUT2", "P.HTM"});
    EXPECT_EQ(spans.status, 0) << spans.backend->error;
    EXPECT_EQ(dir.read("OUT2/P.HTM"), "<p>abc<!-- open");
    EXPECT_NE(spans.backend->output.find("Searching file -->P.HTM              2 replacements"), std::string::npos);
    // With -c the search ignores case and the string is shown in capitals, but the replacement
    // keeps its own spelling, bAr. The byte E9 right after a match is copied unchanged.
    const RunOutcome fold = run_line_mode({"-n", "-sfoo", "-c", "-rbAr", "-oOUT3", "M.TXT"});
    EXPECT_EQ(dir.read("OUT3/M.TXT"), "bAr bAr bAr\xE9 bAr");
    EXPECT_NE(fold.backend->output.find("Search  string is 'FOO'."), std::string::npos);
}

}  // namespace
}  // namespace tvr
