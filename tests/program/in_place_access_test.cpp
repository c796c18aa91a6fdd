// What a file changed in place (-i) keeps besides its bytes: exactly the access it had
// (its ACL or none, whatever the directory's default), and its permission bits and
// attributes, or a refusal before anything is replaced.
// A change another program may make meanwhile is refused, never lost.
// A sparse file keeps its holes, in place and in a copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "support/process.h"
#include "support/program_test.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::ProcessOptions;
using test::ProcessResult;

// The output of a shell command, or empty when it fails.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// Whether the user nobody may open the file name in the directory dir for reading (the
// directories above it, which may be private, left out): asked in a child that becomes
// nobody.
bool nobody_can_read(const std::string& dir, const std::string& name) {
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(test::kOtherUser) != 0 || setuid(test::kOtherUser) != 0) _exit(2);
        _exit(openat(dir_fd, name.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    close(dir_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct stat status_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

class InPlaceAccessTest : public test::ProgramTest {
protected:
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    // The file's ACL as getfacl shows it (every entry, the owner's included).
    std::string acl(const std::string& name) const {
        return command_output("cd '" + dir.path() + "' && getfacl -p '" + name + "' 2>/dev/null");
    }
    // Whether the directory's file system keeps ACLs, and the tools are there.
    bool acls_work() {
        dir.mkdir("acl-probe");
        return run_command("setfacl -m u:nobody:r '" + at("acl-probe") + "' 2>/dev/null") &&
               !acl("acl-probe").empty();
    }
};

// The new content has the input's access exactly: its ACL, or none where it had none,
// whatever default ACL the directory would give a new file.
TEST_F(InPlaceAccessTest, TheNewContentHasTheInputsAclOrNone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a user who is no owner";
    if (!acls_work()) GTEST_SKIP() << "no setfacl, or a file system without ACLs";
    struct Case {
        const char* name;
        std::string directory_default;  // setfacl -d -m, or none
        std::string input_acl;          // setfacl -m on the input, or none
    };
    const Case cases[] = {
        {"no ACL, a default naming nobody", "u:nobody:rw", ""},
        {"no ACL, a default for everyone", "u::rw,g::rw,o::rw", ""},
        {"an ACL, a default naming nobody", "u:nobody:rw", "u:daemon:r"},
        {"an ACL naming nobody, no default", "", "u:nobody:r,m::r"},
        {"an ACL, no default", "", "u:daemon:rw,g:daemon:r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run_command("rm -rf '" + at("d") + "'"));
        dir.mkdir("d");
        chmod(at("d").c_str(), 0755);
        dir.write("d/s.txt", "foo\n", 0640);
        chmod(at("d/s.txt").c_str(), 0640);
        if (!c.input_acl.empty()) {
            ASSERT_TRUE(run_command("setfacl -m " + c.input_acl + " '" + at("d/s.txt") + "'"));
        }
        if (!c.directory_default.empty()) {
            ASSERT_TRUE(run_command("setfacl -d -m " + c.directory_default + " '" + at("d") + "'"));
        }
        const std::string before = acl("d/s.txt");
        const bool nobody_before = nobody_can_read(at("d"), "s.txt");
        const mode_t mode = status_of(at("d/s.txt")).st_mode;
        const ProcessResult r = run({"-n", "-q", "-i", "-sfoo", "-rbar", "d/s.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("d/s.txt"), "bar\n");
        EXPECT_EQ(acl("d/s.txt"), before);
        EXPECT_EQ(status_of(at("d/s.txt")).st_mode, mode);
        EXPECT_EQ(nobody_can_read(at("d"), "s.txt"), nobody_before);
    }
}

// Run by the file's owner (no root), what the system will not give the new content is
// refused before any input is replaced: a file capability only root may set, and a
// set-group-ID bit of a group the owner is not in. What the owner may keep is kept.
TEST_F(InPlaceAccessTest, AttributesTheOwnerCannotKeepAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set what the owner may not";
    if (!test::other_user_can_work_in(dir.path(), program)) GTEST_SKIP() << "cannot run as another user here";
    const uid_t nobody = test::kOtherUser;
    struct Case {
        const char* name;
        std::function<bool()> make;  // d/B.TXT, nobody's, in directory d
        std::string error;           // empty: the run succeeds
        bool capability = false;     // the file's capability is looked at after
    };
    const Case cases[] = {
        {"a file capability",
         [&] {
             dir.write("d/B.TXT", "foo\n");
             return chown(at("d/B.TXT").c_str(), nobody, nobody) == 0 &&
                    run_command("setcap cap_net_raw+ep '" + at("d/B.TXT") + "' 2>/dev/null");
         },
         "[Error Message] Cannot keep the attributes of d/B.TXT.\n", true},
        {"a set-group-ID bit of another group, in a set-group-ID directory",
         [&] {
             // The directory's group (root's) goes to what is made in it.
             if (chown(at("d").c_str(), nobody, 0) != 0 || chmod(at("d").c_str(), 02775) != 0) return false;
             dir.write("d/B.TXT", "foo\n");
             return chown(at("d/B.TXT").c_str(), nobody, 0) == 0 && chmod(at("d/B.TXT").c_str(), 02664) == 0;
         },
         "[Error Message] Cannot keep the attributes of d/B.TXT.\n"},
        {"a set-group-ID bit of the owner's own group",
         [&] {
             dir.write("d/B.TXT", "foo\n");
             return chown(at("d/B.TXT").c_str(), nobody, nobody) == 0 && chmod(at("d/B.TXT").c_str(), 02664) == 0;
         },
         ""},
        {"a set-user-ID bit and an attribute of the user's",
         [&] {
             dir.write("d/B.TXT", "foo\n");
             return chown(at("d/B.TXT").c_str(), nobody, nobody) == 0 && chmod(at("d/B.TXT").c_str(), 04750) == 0 &&
                    setxattr(at("d/B.TXT").c_str(), "user.tvr", "kept", 4, 0) == 0;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run_command("rm -rf '" + at("d") + "'"));
        dir.mkdir("d");
        ASSERT_EQ(chown(at("d").c_str(), nobody, nobody), 0);
        dir.write("d/A.TXT", "foo\n");
        ASSERT_EQ(chown(at("d/A.TXT").c_str(), nobody, nobody), 0);
        if (!c.make()) {
            ADD_FAILURE() << "cannot set the case up (setcap missing?)";
            continue;
        }
        const struct stat a = status_of(at("d/A.TXT")), b = status_of(at("d/B.TXT"));
        const std::string capability = command_output("getcap '" + at("d/B.TXT") + "'");
        ProcessOptions o;
        o.as_other_user = true;
        const ProcessResult r = run({"-n", "-q", "-i", "-sfoo", "-rbar", "d/A.TXT", "d/B.TXT"}, o);
        const struct stat b_after = status_of(at("d/B.TXT"));
        EXPECT_EQ(b_after.st_mode, b.st_mode);
        EXPECT_EQ(b_after.st_gid, b.st_gid);
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(dir.read("d/B.TXT"), "bar\n");
            EXPECT_NE(b_after.st_ino, b.st_ino);
            char value[8] = {};
            if (b.st_mode & S_ISUID) {
                EXPECT_EQ(getxattr(at("d/B.TXT").c_str(), "user.tvr", value, sizeof value), 4);
            }
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.error);
        // Nothing replaced: the first file either.
        EXPECT_EQ(status_of(at("d/A.TXT")).st_ino, a.st_ino);
        EXPECT_EQ(dir.read("d/A.TXT"), "foo\n");
        EXPECT_EQ(b_after.st_ino, b.st_ino);
        EXPECT_EQ(dir.read("d/B.TXT"), "foo\n");
        if (c.capability) {
            EXPECT_EQ(command_output("getcap '" + at("d/B.TXT") + "'"), capability);
        }
        EXPECT_EQ(dir.list("d"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    }
}

// Another program with the file open for writing while it is changed, through a shared
// mapping (whose writes to a page already dirty change no time or size) or a plain
// descriptor: the run is refused with nothing replaced, and what that program writes
// later is in the file. A program that only reads changes nothing.
TEST_F(InPlaceAccessTest, AFileOpenForWritingElsewhereIsRefused) {
    enum Writer { MappedAndWritten, OpenForWriting, MappedForReading };
    struct Case {
        const char* name;
        Writer writer;
        bool as_owner;  // run by the file's owner, who is not root
    };
    const Case cases[] = {
        {"mapped shared and written", MappedAndWritten, false},
        {"mapped shared and written, run by its owner", MappedAndWritten, true},
        {"held open for writing", OpenForWriting, false},
        {"mapped for reading only", MappedForReading, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.as_owner && !(geteuid() == 0 && test::other_user_can_work_in(dir.path(), program))) continue;
        // What the mapping writes is the first replacement.
        const std::string first = c.writer == MappedAndWritten ? "xxx" : "foo";
        dir.write("f.txt", first + ": the first page\n" + std::string(8192, '.'));
        if (c.as_owner) {
            ASSERT_EQ(chown(at("f.txt").c_str(), test::kOtherUser, test::kOtherUser), 0);
        }
        // The other program: it opens the file, maps it, writes "foo" at its start and
        // says so; told to go on, it writes there again and ends.
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            const bool reads_only = c.writer == MappedForReading;
            const int fd = open(at("f.txt").c_str(), reads_only ? O_RDONLY : O_RDWR);
            char* page = fd < 0 ? nullptr
                                : static_cast<char*>(mmap(nullptr, 4096, reads_only ? PROT_READ : PROT_READ | PROT_WRITE,
                                                          MAP_SHARED, fd, 0));
            if (!page || page == MAP_FAILED) _exit(2);
            if (c.writer == MappedAndWritten) {
                close(fd);  // the mapping alone keeps it open for writing
                std::memcpy(page, "foo", 3);
            }
            char byte = 0;
            if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
            if (c.writer == MappedAndWritten) std::memcpy(page, "two", 3);
            if (c.writer == OpenForWriting && pwrite(fd, "two", 3, 0) != 3) _exit(4);
            if (!reads_only) msync(page, 4096, MS_SYNC);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        const ino_t ino = status_of(at("f.txt")).st_ino;
        ProcessOptions o;
        o.as_other_user = c.as_owner;
        const ProcessResult r = run({"-n", "-q", "-i", "-sfoo", "-rbar", "f.txt"}, o);
        ASSERT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        close(ready[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (c.writer == MappedForReading) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(dir.read("f.txt").substr(0, 20), "bar: the first page\n");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[Error Message] Input file changed during the run: f.txt.\n");
        EXPECT_EQ(status_of(at("f.txt")).st_ino, ino);
        EXPECT_EQ(dir.read("f.txt").substr(0, 20), "two: the first page\n");  // the other program's write kept
        EXPECT_EQ(dir.list("."), (std::vector<std::string>{"f.txt"}));
    }
}

// A sparse file's holes stay holes, in place and in a copy, as cp --sparse=auto keeps
// them: the new file takes about as many blocks as cp's copy; an ordinary file with runs
// of zeros written keeps them written, as cp does. The bytes are the input's with the
// replacements. Their zero bytes make the files binary ones, which -i takes as text with
// --binary.
TEST_F(InPlaceAccessTest, HolesStayHoles) {
    constexpr off_t kSize = off_t(48) << 20;
    // The input's pieces of data, at these offsets; holes or written zeros between.
    const std::vector<std::pair<off_t, std::string>> pieces = {
        {0, "foo at the start\n"}, {off_t(5) << 20, "a foo in the middle\n"}, {(off_t(20) << 20) + 1, "foo foo"}};
    const std::string replace = "longer than foo";
    std::string expected(std::size_t(kSize), '\0');
    for (const auto& [offset, bytes] : pieces) expected.replace(std::size_t(offset), bytes.size(), bytes);
    for (std::size_t at = 0; (at = expected.find("foo", at)) != std::string::npos; at += replace.size())
        expected.replace(at, 3, replace);
    struct Case {
        const char* name;
        bool sparse;          // the zeros are holes, not written
        bool ends_with_data;  // else a hole ends the file
        bool in_place;
    };
    const Case cases[] = {
        {"in place", true, true, true},
        {"in place, a hole at the end", true, false, true},
        {"a copy", true, true, false},
        {"a copy, a hole at the end", true, false, false},
        {"in place, zeros written", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run_command("rm -rf '" + at("OUT") + "' '" + at("s.bin") + "' '" + at("cp.bin") + "'"));
        const int fd = open(at("s.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        if (!c.sparse) {
            const std::string zeros(1 << 20, '\0');
            for (off_t done = 0; done < kSize; done += off_t(zeros.size()))
                ASSERT_EQ(write(fd, zeros.data(), zeros.size()), ssize_t(zeros.size()));
        }
        for (const auto& [offset, bytes] : pieces)
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
        if (c.ends_with_data) {
            ASSERT_EQ(pwrite(fd, "end", 3, kSize - 3), 3);
        }
        ASSERT_EQ(ftruncate(fd, kSize), 0);
        close(fd);
        std::string want = expected;
        if (c.ends_with_data) want.replace(want.size() - 3, 3, "end");
        ASSERT_TRUE(run_command("cp --sparse=auto '" + at("s.bin") + "' '" + at("cp.bin") + "'"));
        const blkcnt_t cp_blocks = status_of(at("cp.bin")).st_blocks;
        const ProcessResult r = c.in_place ? run({"-n", "-q", "-i", "--binary", "-sfoo", "-r" + replace, "s.bin"})
                                           : run({"-n", "-q", "-oOUT", "-sfoo", "-r" + replace, "s.bin"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string made = c.in_place ? "s.bin" : "OUT/s.bin";
        EXPECT_TRUE(dir.read(made) == want) << "the bytes differ";
        const blkcnt_t blocks = status_of(at(made)).st_blocks;
        // A few file system blocks more at most: a replacement moves what follows it.
        EXPECT_LE(blocks, cp_blocks + 8 * 8) << "cp --sparse=auto: " << cp_blocks << " blocks";
        EXPECT_GE(blocks, c.sparse ? 0 : cp_blocks - 8);
    }
}

}  // namespace
}  // namespace tvr
