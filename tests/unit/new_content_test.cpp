// The file written beside an input and renamed over it: who may open it at each step
// of its making.
// The holes a new file keeps where its input had them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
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
            int held = -1;
            const std::string temp = content.stage(held);
            ASSERT_FALSE(temp.empty());
            close(held);
            check("staged");
            EXPECT_EQ(nobody_can_open(dir_fd, temp), c.nobody_reads);
            struct stat staged;
            ASSERT_EQ(fstatat(dir_fd, temp.c_str(), &staged, 0), 0);
            EXPECT_EQ(staged.st_mode, input.status().st_mode);
            unlinkat(dir_fd, temp.c_str(), 0);
        }
    close(dir_fd);
}

// Writes bytes to file cut anywhere, as single writes and as runs of many.
void write_in_random_pieces(OutputFile& file, const std::string& bytes, std::mt19937& random) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t pieces = 1 + random() % 5;
        std::vector<const std::uint8_t*> data;
        std::vector<std::size_t> sizes;
        for (std::size_t p = 0; p < pieces && at < bytes.size(); ++p) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + random() % 70000);
            data.push_back(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
            sizes.push_back(n);
            at += n;
        }
        if (data.size() == 1) {
            ASSERT_TRUE(file.write(data[0], sizes[0]));
        } else {
            ASSERT_TRUE(file.write_runs(data.data(), sizes.data(), data.size()));
        }
    }
}

// The bytes written with holes kept, in random pieces of data and zeros cut anywhere,
// are the bytes given; every run of zeros of a block or more is a hole but for the
// blocks it shares with data, so the file takes hardly more blocks than those that hold
// data.
TEST(KeptHoles, TheBytesGivenInFewerBlocks) {
    test::TempDir dir;
    const int dir_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    OutputDirectory out_dir;
    ASSERT_TRUE(out_dir.open(dir.path()));
    std::mt19937 random(24);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Stretches of data (some with short runs of zeros inside) and of zeros, some
        // many blocks long; the last round ends in a long run of zeros.
        std::string bytes;
        const int stretches = 1 + int(random() % 12);
        for (int i = 0; i < stretches; ++i) {
            const bool zeros = i % 2 == int(round % 2);
            const std::size_t size = random() % 3 == 0 ? random() % 100 : random() % (zeros ? 200000 : 20000);
            if (zeros) {
                bytes.append(size, '\0');
                continue;
            }
            for (std::size_t k = 0; k < size; ++k) bytes.push_back(random() % 7 == 0 ? '\0' : char('a' + random() % 26));
        }
        if (round == 39) bytes.append(1 << 20, '\0');
        const std::string name = "f" + std::to_string(round);
        {
            // Closed before it is looked at: a file system may hold blocks beyond the end
            // of a file that is open.
            OutputFile file;
            ASSERT_TRUE(file.make(out_dir, name, 0644, OutputFile::Free));
            file.keep_holes();
            ASSERT_NO_FATAL_FAILURE(write_in_random_pieces(file, bytes, random));
            ASSERT_TRUE(file.end_writes());
            ASSERT_EQ(file.give_name({}), OutputFile::Named);
        }
        ASSERT_TRUE(dir.read(name) == bytes) << "the bytes differ";
        // The blocks that must be on the disk: each holding a byte that is not zero, and
        // those of the runs of zeros shorter than a block (written as they are) but for
        // one that ends the file (its size is set).
        struct stat st;
        ASSERT_EQ(fstatat(dir_fd, name.c_str(), &st, 0), 0);
        const std::size_t block = std::size_t(st.st_blksize);
        std::vector<bool> needed((bytes.size() + block - 1) / block, false);
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes[i] != '\0') {
                needed[i / block] = true;
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < bytes.size() && bytes[end] == '\0') ++end;
            if (end - i < block && end < bytes.size()) {
                for (std::size_t b = i / block; b <= (end - 1) / block; ++b) needed[b] = true;
            }
            i = end;
        }
        std::size_t most = 0;
        for (const bool n : needed) most += n ? block : 0;
        // A file system may give a little more at once (an extent's first block).
        EXPECT_LE(std::size_t(st.st_blocks) * 512, most + 2 * block) << bytes.size() << " bytes";
    }
    close(dir_fd);
}

}  // namespace
}  // namespace tvr
