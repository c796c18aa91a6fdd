// What ctest knows of a case besides its name, said where the case is written:
//   TVR_RUN_SUITE(Suite)            the suite starts whole runs in memory: each of its
//                                   cases runs three times, with 1, 2 and 8 threads;
//   TVR_SUITE_LABEL(Suite, "tsan")  every case of the suite gets the label (for a suite
//                                   of runs, its run with 8 threads);
//   TVR_CASE_LABEL(Suite, Case, "tsan")  the same for one case.
// The label tsan marks the cases the ThreadSanitizer pass runs (ctest -L tsan). A
// parameterized suite is named without its instantiation's prefix.
#pragma once

#include <string>
#include <vector>

namespace tvr::test {

bool mark_run_suite(const char* suite);
bool label_suite(const char* suite, const char* label);
bool label_case(const char* suite, const char* name, const char* label);

// Whether the suite (its name as the test program has it, with any instantiation's
// prefix) starts whole runs.
bool is_run_suite(const std::string& suite);
// The labels of one case, each once.
std::vector<std::string> case_labels(const std::string& suite, const std::string& name);

}  // namespace tvr::test

#define TVR_RUN_SUITE(suite) [[maybe_unused]] static const bool tvr_run_suite_##suite = ::tvr::test::mark_run_suite(#suite)
#define TVR_SUITE_LABEL(suite, label) \
    [[maybe_unused]] static const bool tvr_suite_label_##suite = ::tvr::test::label_suite(#suite, label)
#define TVR_CASE_LABEL(suite, name, label) \
    [[maybe_unused]] static const bool tvr_case_label_##suite##_##name = ::tvr::test::label_case(#suite, #name, label)
