// Whole runs with -w, and with long search texts that nearly match everywhere: what the
// copies hold and what the run says.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;

// Run inside the case's own directory, so the relative names in.txt and OUT in the arguments
// resolve there.
ProcessResult run_in(const test::TempDir& dir, const std::vector<std::string>& args) {
    ProcessOptions o;
    o.cwd = dir.path();
    return test::run_process(test::program_under_test(), args, o);
}

// Each case gets its own directory, and its switches go between the shared ones and the file name.
// The copy is then read from under OUT, so the expected text is that of the copy, not of in.txt.
TEST(WholeWordRuns, Copies) {
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::string input, output;
    };
    // In the span case the first < follows the word byte a, so no match starts there. The second
    // one runs past ends, where an s follows the text, to the end before the full stop.
    const Case cases[] = {
        {"edges of the file", {"-w", "-ssum", "-rT"}, "sum sums resum sum", "T sums resum T"},
        {"digits and _", {"-w", "-ssum", "-rT"}, "sum1 _sum 2sum sum_ (sum)", "sum1 _sum 2sum sum_ (T)"},
        {"ASCII word bytes only", {"-w", "-ssum", "-rT"}, "r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9T\xC3\xA9"},
        {"-c", {"-w", "-c", "-ssum", "-rT"}, "SUM Sum sUmS\r\n", "T T sUmS\r\n"},
        {"span", {"-w", "-s<\\*end", "-rR"}, "a<b end x <c ends end.", "a<b end x R."},
        {"what follows the letter is ignored", {"-wxyz", "-ssum", "-rT"}, "sum summer", "T summer"},
        {"without -w", {"-ssum", "-rT"}, "sum summer", "T Tmer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        dir.write("in.txt", c.input);
        std::vector<std::string> args = {"-n", "-oOUT"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back("in.txt");
        const ProcessResult r = run_in(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("OUT/in.txt"), c.output);
        // Reads the first switch only, so a case with -w must list it first; -wxyz counts too, as
        // just the prefix is compared. The notice must be missing when -w is.
        const bool words = c.switches[0].rfind("-w", 0) == 0;
        EXPECT_EQ(r.out.find("Whole word matching turned on.\n") != std::string::npos, words) << r.out;
    }
}

// A search text of thousands of bytes over a file that nearly holds it at every place.
TEST(WholeWordRuns, LongNearMisses) {
    const std::string as(200000, 'a');
    // 8001 bytes with the e at offset 4000: over a long run of a, a comparison from the left
    // agrees for 4000 bytes before it fails.
    const std::string near = std::string(4000, 'a') + "e" + std::string(4000, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::string input, output;
    };
    // With -w, 8000 bytes fit at 192001 places in the run of 200000, but each has another a beside
    // it, so none is a whole word.
    const Case cases[] = {
        {"no match", {"-s" + near}, as, as},
        {"-c, one match", {"-c", "-s" + near}, as + near + as, as + "X" + as},
        {"-w over one byte throughout", {"-w", "-s" + std::string(8000, 'a')}, as, as},
        {"-w, the match standing alone", {"-w", "-s" + std::string(8000, 'a')}, as + " " + std::string(8000, 'a'),
         as + " X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        dir.write("in.txt", c.input);
        std::vector<std::string> args = {"-n", "-oOUT", "-rX"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back("in.txt");
        const ProcessResult r = run_in(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Compared as a bool, so a failure doesn't print two texts of 200000 bytes or more.
        EXPECT_TRUE(dir.read("OUT/in.txt") == c.output);
    }
}

}  // namespace
}  // namespace tvr
