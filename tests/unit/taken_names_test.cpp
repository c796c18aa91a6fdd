// What a copy knows in advance about its name: taken by a file the output directory
// held, or by an earlier copy of the run, or free.
#include <gtest/gtest.h>

#include "pipeline/taken_names.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

TEST(TakenNames, FromTheDirectoryAndFromEarlierCopies) {
    test::TempDir dir;
    dir.mkdir("OUT");
    dir.write("OUT/A.TXT", "earlier");
    dir.mkdir("OUT/SUB");
    OutputDirectory out;
    ASSERT_TRUE(out.open("OUT"));
    TakenNames taken;
    taken.start(out);
    struct Case {
        const char* name;
        OutputFile::NameHint hint;
    };
    for (const Case& c : {Case{"A.TXT", OutputFile::Taken}, Case{"SUB", OutputFile::Taken}, Case{"B.TXT", OutputFile::Free},
                          Case{"B.TXT", OutputFile::Taken},  // an earlier copy of the run takes it
                          Case{"a.txt", OutputFile::Free}, Case{".", OutputFile::Free},
                          Case{"SUB/C.TXT", OutputFile::Unknown}}) {  // only the top is read
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taken.note(c.name), c.hint);
    }
}

TEST(TakenNames, NothingIsKnownWithoutADirectoryOrPastTheBound) {
    test::TempDir dir;
    OutputDirectory none;
    TakenNames unknown;
    unknown.start(none);
    EXPECT_EQ(unknown.note("A.TXT"), OutputFile::Unknown);
    // Past the names it keeps room for, it says so rather than guess.
    dir.mkdir("OUT");
    OutputDirectory out;
    ASSERT_TRUE(out.open("OUT"));
    TakenNames many;
    many.start(out);
    OutputFile::NameHint last = OutputFile::Free;
    for (int i = 0; i < 200000 && last == OutputFile::Free; ++i) last = many.note("F" + std::to_string(i));
    EXPECT_EQ(last, OutputFile::Unknown);
    EXPECT_EQ(many.note("F1"), OutputFile::Unknown);
}

}  // namespace
}  // namespace tvr
