// The filter: "-" reads standard input and writes the rewritten bytes to standard
// output, and nothing else there; it streams, in bounded memory, and takes no other
// file, no output directory, no preview and no change in place.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/program_test.h"

namespace tvr {
namespace {

// Pairs two ways of running the program with the same search and replacement switches: copy_of
// goes through files and yields the bytes expected, filter goes through the standard streams and
// yields the result under test.
class FilterTest : public test::ProgramTest {
protected:
    // What the program makes of input as a copy with -o: the reference for the filter.
    std::string copy_of(const std::string& input, const std::vector<std::string>& texts) {
        dir.write("IN/F.TXT", input);
        std::vector<std::string> args = texts;
        // The input is named last and the copy keeps its name, so the result is read back from
        // OUT/F.TXT. Each call overwrites the input and copy of the call before.
        args.insert(args.end(), {"-n", "-oOUT", "IN/F.TXT"});
        const test::ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.read("OUT/F.TXT");
    }
    // Puts "-" after the switches, so a test passes only searches and replacements. The options
    // carry the input and limits, and are a copy the caller can reuse.
    test::ProcessResult filter(const std::vector<std::string>& texts, test::ProcessOptions o = {}) {
        std::vector<std::string> args = texts;
        args.push_back("-");
        return run(args, o);
    }
};

// Random text over a few letters, line ends and span brackets: matches, near misses and
// spans cross every read.
std::string random_text(std::mt19937& rng, std::size_t size) {
    // The letter o stands here three times in eleven characters, which makes foo and its near
    // misses frequent. The distribution includes both its ends, hence size minus one.
    const std::string alphabet = "fooFOo <>_\n";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s(size, ' ');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
}

// Compares filter and copy for every pairing of seven searches with four write sizes, so a match
// cut by a write must still come out as it does from a file.
TEST_F(FilterTest, GivesWhatACopyHoldsWhateverTheReads) {
    dir.mkdir("IN");
    const std::vector<std::vector<std::string>> searches = {
        {"-sfoo", "-rbar"},      {"-c", "-sfoo", "-rX"},   {"-w", "-sfoo", "-rbar"},
        {"-s<\\*>", "-r[]"},     {"-c", "-sf\\*o", "-rx", "-r"},  {"-sfoofoofoo", "-rY"},
        {"-w", "-c", "-s<\\*>", "-r."},
    };
    // A fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::string large = random_text(rng, 3 << 20);
    const std::string small = random_text(rng, 5000);
    for (const auto& texts : searches) {
        for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(4093), std::size_t(65537)}) {
            // Writes of one byte get the 5000-byte text, since the 3 MiB one would take over three
            // million writes.
            const std::string& input = chunk == 1 ? small : large;
            SCOPED_TRACE(testing::PrintToString(texts) + " in writes of " + std::to_string(chunk));
            test::ProcessOptions o;
            o.input = input;
            o.input_chunk = chunk;
            const test::ProcessResult r = filter(texts, o);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both texts,
            // megabytes long, on a failure.
            EXPECT_TRUE(r.out == copy_of(input, texts)) << "the filter's output differs from the copy";
        }
    }
}

TEST_F(FilterTest, WritesWhatItKnowsBeforeTheInputEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string first, shown, rest, last;  // shown comes out before rest is written
    };
    // In the second case "x fo" can release only "x ", as "fo" may begin a match; "o\n" then
    // completes foo and gives "bar\n". In the third, the closing "foo" has no byte after it, and
    // the end of the input settles it as a whole word.
    const Case cases[] = {
        {"a line", {"-sfoo", "-rbar"}, "foo\n", "bar\n", "afoo\n", "abar\n"},
        {"a line ending in the search's first letters", {"-sfoo", "-rbar"}, "x fo", "x ", "o\n", "bar\n"},
        {"whole words wait for the byte after", {"-w", "-sfoo", "-rbar"}, "a foo b\n", "a bar b\n", "foo", "bar"},
        {"before a span that is open", {"-s<\\*>", "-rR"}, "x <a", "x ", "b> y\n", "R y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ProcessOptions o;
        o.input = c.first + c.rest;
        // The rest of the input is held back until the shown text has come out. A filter that
        // waited for more input first would get none, and the run would end at the ten-second
        // limit.
        o.input_waits = {{c.first.size(), c.shown}};
        o.timeout_seconds = 10;
        const test::ProcessResult r = filter(c.texts, o);
        EXPECT_FALSE(r.timed_out) << "the output waited for the end of the input";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.shown + c.last);
    }
}

// With no ">" in 96 MiB the span never closes, so nothing is replaced and the output must equal
// the input.
TEST_F(FilterTest, ASpanThatNeverEndsInBoundedMemory) {
    std::string input = "before <";
    input.append(std::size_t(96) << 20, 'x');
    test::ProcessOptions o;
    o.input = input;
    const test::ProcessResult r = filter({"-s<\\*>", "-rR"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == input) << "the rest of the input, from the span's start, as it was";
    // The null test must come first, since a std::string cannot be made from a null pointer. The
    // memory limit is checked when the variable is unset or "0".
    const char* sanitized = std::getenv("TVR_SANITIZED");
    if (!sanitized || std::string(sanitized) == "0") {
        // 48 MiB is half the input, so a filter that kept the whole open span in memory would
        // exceed it.
        EXPECT_LT(r.max_rss_kb, 48 * 1024) << "peak memory in KiB";
    }
}

TEST_F(FilterTest, StandardOutputHoldsTheBytesAlone) {
    test::ProcessOptions o;
    o.input = "foo\n";
    const test::ProcessResult r = filter({"-c", "-w", "-n", "-q", "-t", "-sfoo", "-rbar"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "bar\n");
    EXPECT_EQ(r.err, "");
}

// The order of the arguments must not matter: a "-oNEW" is refused before or after the "-", and
// the directory NEW is never made.
TEST_F(FilterTest, RefusedBeforeAnyArgumentTakesEffect) {
    dir.write("A.TXT", "foo");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The third case from the end lacks a replacement too, yet the error is about -o: that
    // conflict is reported ahead of the missing answer. The last two show that a missing text is
    // an error although input is there to read.
    const Case cases[] = {
        {{"-sfoo", "-rbar", "-oNEW", "-"}, "- writes to standard output; leave out -o."},
        {{"-", "-oNEW", "-sfoo", "-rbar"}, "- writes to standard output; leave out -o."},
        {{"-sfoo", "-rbar", "-i", "-"}, "- writes to standard output; leave out -i."},
        {{"--diff", "-sfoo", "-rbar", "-"}, "- writes to standard output; leave out --diff."},
        {{"-sfoo", "-rbar", "-", "A.TXT"}, "- takes no other files."},
        {{"-sfoo", "-rbar", "-", "--files-from=list"}, "- takes no other files."},
        {{"-sfoo", "-rbar", "-", "-"}, "- takes no other files."},
        {{"-sfoo", "-rbar", "-", "--", "A.TXT"}, "- takes no other files."},
        {{"-sfoo", "-", "-oNEW"}, "- writes to standard output; leave out -o."},
        {{"-sfoo", "-"}, "End of input before an answer."},
        {{"-rbar", "-"}, "End of input before an answer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test::ProcessOptions o;
        o.input = "foo\nbar\n";  // would be answers, if the filter asked
        const test::ProcessResult r = run(c.args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "[Error Message] " + c.error + "\n");
        EXPECT_FALSE(dir.exists("NEW"));
    }
}

// Here "-" names a real file in the working directory, so -o is allowed and the copy gets the same
// name.
TEST_F(FilterTest, AfterTheEndOfSwitchesADashIsAFile) {
    dir.write("-", "foo");
    const test::ProcessResult r = run({"-n", "-sfoo", "-rbar", "-oOUT", "--", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("OUT/-"), "bar");
}

TEST_F(FilterTest, FailuresAndSignals) {
    // Standard input that cannot be read, and standard output that cannot be written.
    dir.mkdir("D");
    test::ProcessOptions from_directory;
    from_directory.input_file = dir.path() + "/D";
    const test::ProcessResult unreadable = filter({"-sfoo", "-rbar"}, from_directory);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "[Error Message] error reading standard input.\ntvr: standard input: Is a directory\n");
    test::ProcessOptions to_full;
    to_full.input = "foo\n";
    // Every write to /dev/full fails with "No space left on device", which gives a full disk
    // without filling one.
    to_full.output_file = "/dev/full";
    const test::ProcessResult full = filter({"-sfoo", "-rbar"}, to_full);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "[Error Message] error writing standard output.\ntvr: standard output: No space left on device\n");
    // A closed pipe ends the run as its signal does.
    dir.write("BIG", std::string(8 << 20, 'f'));
    // The 8 MiB of output is far more than a pipe holds, so the program is still writing when head
    // leaves after ten bytes. PIPESTATUS, which needs bash, gives the program's own status instead
    // of that of head.
    const test::ProcessResult closed = test::run_process(
        "/bin/bash", {"-c", "'" + program + "' -sf -rg - < '" + dir.path() + "/BIG' | head -c 10 >/dev/null; "
                         "echo ${PIPESTATUS[0]}"});
    // 141 is 128 + 13, the shell's status for a process ended by SIGPIPE.
    EXPECT_EQ(closed.out, "141\n") << closed.err;
    // A signal ends the wait for more input.
    test::ProcessOptions waiting;
    waiting.input = "foo\n";
    // With the input left open, the program cannot finish by reaching its end. The signal is sent
    // once "bar\n" has appeared, when the one line given is done and only waiting is left.
    waiting.keep_input_open = true;
    waiting.signal_after_output = SIGTERM;
    waiting.signal_trigger = "bar\n";
    const test::ProcessResult signalled = filter({"-sfoo", "-rbar"}, waiting);
    EXPECT_EQ(signalled.status, 128 + SIGTERM);
    EXPECT_EQ(signalled.out, "bar\n");
}

}  // namespace
}  // namespace tvr
