/*
 * Collects marks and labels for suites and cases in one shared registry, then answers questions
 * about them by name. Registrations use the plain names written in the source, while lookups may
 * bring the longer names of parameterized tests, so these are cut to the plain form first.
 * Registration must be over before the lookups, or they miss what comes later.
 */
#include "support/test_labels.h"

#include <algorithm>
#include <map>
#include <set>

namespace tvr::test {

namespace {

// Filled while the test program starts, before main: the registrations of every file.
struct Registry {
    std::set<std::string> run_suites;
    std::map<std::string, std::vector<std::string>> suite_labels;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> case_labels;
};

Registry& registry() {
    // Built on the first call, so a registration made during static initialization finds it ready
    // whichever file is initialized first.
    static Registry r;
    return r;
}

// A parameterized suite's name without the prefix its instantiation gives it.
std::string bare_suite(const std::string& suite) {
    // "Sizes/RunTest" becomes "RunTest"; a name without a slash stays whole.
    const std::size_t slash = suite.rfind('/');
    return slash == std::string::npos ? suite : suite.substr(slash + 1);
}

// A case's name without the suffix of its parameter.
std::string bare_case(const std::string& name) { return name.substr(0, name.find('/')); }

}  // namespace

// False when the suite was already marked; the set keeps it once.
bool mark_run_suite(const char* suite) { return registry().run_suites.insert(suite).second; }

bool label_suite(const char* suite, const char* label) {
    registry().suite_labels[suite].push_back(label);
    return true;
}

bool label_case(const char* suite, const char* name, const char* label) {
    registry().case_labels[{suite, name}].push_back(label);
    return true;
}

bool is_run_suite(const std::string& suite) { return registry().run_suites.count(bare_suite(suite)) != 0; }

std::vector<std::string> case_labels(const std::string& suite, const std::string& name) {
    std::vector<std::string> labels;
    const Registry& r = registry();
    const auto suite_found = r.suite_labels.find(bare_suite(suite));
    if (suite_found != r.suite_labels.end()) labels = suite_found->second;
    // "Case/0" and "Case/1" are both looked up as "Case", so all parameters of a case share its
    // labels.
    const auto case_found = r.case_labels.find({bare_suite(suite), bare_case(name)});
    if (case_found != r.case_labels.end()) labels.insert(labels.end(), case_found->second.begin(), case_found->second.end());
    // unique drops only neighbouring duplicates, so the sort must come first; a label given to
    // both suite and case then appears once.
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

}  // namespace tvr::test
