// The test programs' entry point: GoogleTest's, with what the build needs to tell ctest
// what each case needs (support/test_labels.h):
//   --gtest_filter=tvr_runs_only | tvr_runs_none  (as the build's discovery of the cases
//                         passes it) keeps to the cases of suites that start whole runs,
//                         or leaves them out;
//   --tvr_print_labels    prints "SUITE.CASE LABEL,..." for each case with a label, the
//                         cases of a suite of runs with the label "runs" first, then ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_labels.h"

namespace {

// Sets the filter to the cases of suites of runs (only) or to the others.
void keep_to_runs(bool only) {
    std::string kept;
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        if (tvr::test::is_run_suite(suite.name()) != only) continue;
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
            kept += (kept.empty() ? "" : ":") + name;
        }
    }
    GTEST_FLAG_SET(filter, kept.empty() ? std::string("-*") : kept);
}

void print_labels() {
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            std::vector<std::string> labels = tvr::test::case_labels(suite.name(), suite.GetTestInfo(j)->name());
            if (tvr::test::is_run_suite(suite.name())) labels.insert(labels.begin(), "runs");
            if (labels.empty()) continue;
            std::string joined;
            for (const std::string& l : labels) joined += (joined.empty() ? "" : ",") + l;
            std::printf("%s.%s %s\n", suite.name(), suite.GetTestInfo(j)->name(), joined.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tvr_print_labels") == 0) {
            print_labels();
            return 0;
        }
    }
    const std::string filter = GTEST_FLAG_GET(filter);
    if (filter == "tvr_runs_only" || filter == "tvr_runs_none") keep_to_runs(filter == "tvr_runs_only");
    return RUN_ALL_TESTS();
}
