// The line that ends a run with -q, -i or --diff: what it counts, in the singular where
// there is one, and what was left alone only where there is some.
#include <gtest/gtest.h>

#include "screen/reporter.h"

namespace tvr {
namespace {

TEST(TotalLine, NamesOnlyWhatThereIs) {
    struct Case {
        RunTotals totals;
        const char* line;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, "Total: 0 replacements in 0 of 0 files."},
        {{1, 1, 1, 0, 0}, "Total: 1 replacement in 1 of 1 file."},
        {{3, 2, 9, 1, 2}, "Total: 3 replacements in 2 of 9 files; 1 link and 2 binary files left alone."},
        {{0, 0, 2, 2, 0}, "Total: 0 replacements in 0 of 2 files; 2 links left alone."},
        {{5, 1, 4, 0, 1}, "Total: 5 replacements in 1 of 4 files; 1 binary file left alone."},
        {{0, 0, 7, 3, 4}, "Total: 0 replacements in 0 of 7 files; 3 links and 4 binary files left alone."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(total_line(c.totals), c.line);
    }
}

}  // namespace
}  // namespace tvr
