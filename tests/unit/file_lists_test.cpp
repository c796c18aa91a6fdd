// The name a listed path's copy takes below the output directory.
#include <gtest/gtest.h>

#include "cli/file_lists.h"

namespace tvr {
namespace {

TEST(ListedCopyName, PlainBelowTheOutputDirectoryOrNone) {
    struct Case {
        std::string path;
        std::optional<std::string> name;  // none: refused
    };
    const Case cases[] = {
        {"x.c", "x.c"},
        {"src/a/x.c", "src/a/x.c"},
        {"./src//x.c", "src/x.c"},
        {"././x.c", "x.c"},
        {"src/./a/.//x.c", "src/a/x.c"},
        {"src///", "src"},
        {".hidden/..x/...", ".hidden/..x/..."},
        {"a\\..\\b", "a\\..\\b"},  // a backslash is a byte of a name, no separator
        {"a b/ c", "a b/ c"},
        {"/etc/passwd", std::nullopt},
        {"//x", std::nullopt},
        {"..", std::nullopt},
        {"../x.c", std::nullopt},
        {"src/../x.c", std::nullopt},
        {"src/..", std::nullopt},
        {"./..//x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(listed_copy_name(c.path), c.name);
    }
}

}  // namespace
}  // namespace tvr
