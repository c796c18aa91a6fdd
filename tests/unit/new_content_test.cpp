// The file written beside an input and renamed over it: who may open it at each step
// of its making.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

constexpr uid_t kNobody = 65534;

// Whether the user nobody may open the name in the directory dir_fd for reading: asked
// in a child that becomes nobody.
bool nobody_can_open(int dir_fd, const std::string& name) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        _exit(openat(dir_fd, name.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The hidden names in the directory: the new content's, when it has one.
std::vector<std::string> hidden_names(const test::TempDir& dir) {
    std::vector<std::string> names;
    for (const std::string& name : dir.list("d"))
        if (name.rfind(".tvr-", 0) == 0) names.push_back(name);
    return names;
}

// From its making to its naming, nobody may open the new content who may not open the
// input, whatever the directory's default ACL would give a new file; at the end it has
// the input's access exactly.
TEST(NewContentAccess, NeverWiderThanTheInputs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
    test::TempDir dir;
    dir.mkdir("d");
    if (std::system(("setfacl -d -m u:nobody:rw '" + dir.path() + "/d' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no setfacl, or a file system without ACLs";
    struct Case {
        const char* name;
        std::string input_acl;  // setfacl -m on the input, or none
        bool nobody_reads;      // the input's access for nobody
    };
    const Case cases[] = {
        {"no ACL", "", false},
        {"an ACL that leaves nobody out", "u:daemon:r", false},
        {"an ACL naming nobody", "u:nobody:r", true},
    };
    const int dir_fd = open((dir.path() + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    for (const Case& c : cases)
        for (const bool unnamed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? ", made without a name" : ", made with a hidden name"));
            dir.write("d/s.txt", "foo\n", 0640);
            // Made in d, it took d's default: the input has its own ACL or none.
            const std::string path = " '" + dir.path() + "/d/s.txt'";
            ASSERT_EQ(std::system(("setfacl -b" + path).c_str()), 0);
            if (!c.input_acl.empty()) {
                ASSERT_EQ(std::system(("setfacl -m " + c.input_acl + path).c_str()), 0);
            }
            ASSERT_EQ(nobody_can_open(dir_fd, "s.txt"), c.nobody_reads);
            InputFile input;
            ASSERT_TRUE(input.open_here(dir_fd, "s.txt"));
            OutputFile content;
            ASSERT_TRUE(content.make_beside(dir_fd, unnamed));
            const std::uint8_t bytes[] = {'b', 'a', 'r', '\n'};
            ASSERT_TRUE(content.write(bytes, sizeof bytes));
            const auto check = [&](const char* step) {
                SCOPED_TRACE(step);
                for (const std::string& name : hidden_names(dir))
                    EXPECT_FALSE(!c.nobody_reads && nobody_can_open(dir_fd, name)) << name;
            };
            check("made");
            ASSERT_EQ(content.keep_attributes(input.fd(), input.status()), OutputFile::AllKept);
            check("its attributes kept");
            const std::string temp = content.stage();
            ASSERT_FALSE(temp.empty());
            check("staged");
            EXPECT_EQ(nobody_can_open(dir_fd, temp), c.nobody_reads);
            struct stat staged;
            ASSERT_EQ(fstatat(dir_fd, temp.c_str(), &staged, 0), 0);
            EXPECT_EQ(staged.st_mode, input.status().st_mode);
            unlinkat(dir_fd, temp.c_str(), 0);
        }
    close(dir_fd);
}

}  // namespace
}  // namespace tvr
