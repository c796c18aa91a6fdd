// The walk's ignore rules against git's own: random trees and random rules, each tree
// made a fresh repository, and the files `git ls-files -o --exclude-standard` lists
// there, hidden names left out, must be exactly the files the walk meets. git runs with
// an empty home and without the system's configuration, so that no global excludes apply.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "platform/tree_walk.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using Files = std::vector<std::string>;

// What git writes to its standard output, run with an empty home and without the
// system's configuration (and so without global excludes), whatever this process has.
std::string git_output(const std::string& home, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CEILING_DIRECTORIES", "XDG_CONFIG_HOME"})
            unsetenv(name);
        setenv("HOME", home.c_str(), 1);
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        std::vector<char*> argv{const_cast<char*>("git")};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp("git", argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// Copies the tree at from (directories and files only) to to.
void copy_tree(const std::string& from, const std::string& to) {
    mkdir(to.c_str(), 0755);
    DIR* d = opendir(from.c_str());
    ASSERT_NE(d, nullptr) << from;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        ASSERT_EQ(lstat((from + "/" + name).c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            copy_tree(from + "/" + name, to + "/" + name);
        } else {
            std::ifstream in(from + "/" + name, std::ios::binary);
            std::ofstream(to + "/" + name, std::ios::binary) << in.rdbuf();
        }
    }
    closedir(d);
}

bool hidden(const std::string& path) {
    for (std::size_t at = 0; at < path.size(); at = path.find('/', at) + 1) {
        if (path[at] == '.') return true;
        if (path.find('/', at) == std::string::npos) break;
    }
    return false;
}

// Bytes as a C string literal shows them, for a failure's report.
std::string shown(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
}

// git, run as the reference: a repository made once and copied into each tree, as fast
// as a fresh `git init` and the same to git.
class Git {
public:
    explicit Git(const std::string& scratch) : home_(scratch + "/home") {
        mkdir(home_.c_str(), 0755);
        template_ = scratch + "/template";
        mkdir(template_.c_str(), 0755);
        git_output(home_, {"init", "-q", template_});
        available_ = access((template_ + "/.git/HEAD").c_str(), F_OK) == 0;
    }
    bool available() const { return available_; }

    // Makes dir the root of a fresh repository, with info/exclude if given.
    void make_repository(const std::string& dir, const std::string* exclude = nullptr) const {
        copy_tree(template_ + "/.git", dir + "/.git");
        if (exclude) {
            mkdir((dir + "/.git/info").c_str(), 0755);
            write_file(dir + "/.git/info/exclude", *exclude);
        }
    }
    // Runs git with args.
    std::string run(const std::vector<std::string>& args) const { return git_output(home_, args); }
    // The files below dir that git lists as untracked, with its excludes or without,
    // hidden names left out, sorted.
    Files untracked(const std::string& dir, bool excludes = true) const {
        std::vector<std::string> args{"-C", dir, "ls-files", "-o", "-z"};
        if (excludes) args.push_back("--exclude-standard");
        const std::string out = git_output(home_, args);
        Files files;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\0', at);
            const std::string path = out.substr(at, end - at);
            if (!hidden(path)) files.push_back(path);
            at = end == std::string::npos ? out.size() : end + 1;
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    // Whether git takes dir as lying in a work tree.
    bool in_work_tree(const std::string& dir) const {
        return git_output(home_, {"-C", dir, "rev-parse", "--is-inside-work-tree"}).rfind("true", 0) == 0;
    }

private:
    std::string home_, template_;
    bool available_ = false;
};

// The files a walk from top meets, sorted; the run's ignore files given, or new ones.
Files walked(const std::string& top, bool follow_ignore_files = true, int* error = nullptr,
             std::string* error_path = nullptr, IgnoreFiles* known = nullptr) {
    IgnoreFiles own;
    IgnoreFiles& files = known ? *known : own;
    TreeWalk walk;
    Files found;
    const bool started = start_tree_walk(walk, top, "*", std::nullopt, {}, follow_ignore_files ? &files : nullptr);
    TreeFile file;
    while (started && next_tree_file(walk, file)) found.push_back(file.relative);
    if (error) *error = walk.error;
    if (error_path) *error_path = walk.error_path;
    if (!error) {
        EXPECT_TRUE(started) << walk.error_path;
        EXPECT_EQ(walk.error, 0) << walk.error_path;
    }
    std::sort(found.begin(), found.end());
    return found;
}

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// A tree to walk: its directories and files (paths below its root), its ignore files by
// directory ("" for the root, else "a/b/"), and its repository's info/exclude.
struct Tree {
    Files dirs, files;
    std::map<std::string, std::string> gitignores, ignores;
    std::string exclude;
    bool has_exclude = false;

    // Writes it below root: with both kinds of ignore file as they are, or (as git's
    // reference) each directory's .ignore written after its .gitignore into one
    // .gitignore, which is what the walk makes of the two.
    void write(const std::string& root, bool merged) const {
        for (const std::string& d : dirs) mkdir((root + "/" + d).c_str(), 0755);
        for (const std::string& f : files) write_file(root + "/" + f, "x");
        std::set<std::string> at;
        for (const auto& g : gitignores) at.insert(g.first);
        for (const auto& g : ignores) at.insert(g.first);
        for (const std::string& d : at) {
            const auto g = gitignores.find(d), i = ignores.find(d);
            if (!merged) {
                if (g != gitignores.end()) write_file(root + "/" + d + ".gitignore", g->second);
                if (i != ignores.end()) write_file(root + "/" + d + ".ignore", i->second);
                continue;
            }
            std::string both = g != gitignores.end() ? g->second : "";
            // A byte order mark is dropped at the start of a file only.
            if (i != ignores.end()) both += "\n" + (i->second.rfind(kByteOrderMark, 0) == 0 ? i->second.substr(3) : i->second);
            write_file(root + "/" + d + ".gitignore", both);
        }
    }
    std::string report() const {
        std::ostringstream out;
        for (const std::string& d : dirs) out << "  dir  '" << shown(d) << "'\n";
        for (const std::string& f : files) out << "  file '" << shown(f) << "'\n";
        for (const auto& g : gitignores) out << "  " << shown(g.first) << ".gitignore: \"" << shown(g.second) << "\"\n";
        for (const auto& g : ignores) out << "  " << shown(g.first) << ".ignore: \"" << shown(g.second) << "\"\n";
        if (has_exclude) out << "  info/exclude: \"" << shown(exclude) << "\"\n";
        return out.str();
    }
};

// Random trees, and random rules from a grammar of every form gitignore(5) gives,
// mostly made from the tree's own names so that they match something.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    Tree tree() {
        Tree t;
        add_directory(t, "", 0);
        return t;
    }
    // The lines of an ignore file in the directory at (a directory of t).
    std::string rules(const Tree& t, const std::string& at) {
        std::string text;
        if (roll(20) == 0) text += "\xEF\xBB\xBF";
        const int lines = roll(7) + 1;
        for (int i = 0; i < lines; ++i) text += line(t, at) + (roll(12) == 0 ? "\r\n" : "\n");
        if (roll(5) == 0) text.pop_back();  // no line feed after the last line
        return text;
    }
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

private:
    std::string name() {
        static const char kBytes[] = "aabbcc01  [[]]**??\\\\!#-.";
        std::string n;
        const int length = roll(4) + 1;
        for (int i = 0; i < length; ++i) n += kBytes[roll(int(sizeof kBytes) - 1)];
        return n == "." || n == ".." ? "a" + n : n;
    }
    void add_directory(Tree& t, const std::string& dir, int depth) {
        std::set<std::string> used;
        const int files = roll(5), dirs = depth < 3 ? roll(4) : 0;
        for (int i = 0; i < files + dirs; ++i) {
            std::string n = name();
            if (!used.insert(n).second) continue;
            if (i < files) {
                t.files.push_back(dir + n);
            } else {
                t.dirs.push_back(dir + n + "/");
                add_directory(t, dir + n + "/", depth + 1);
            }
        }
    }
    // One segment of a pattern after a name: mostly the name, its bytes now and then a
    // wildcard, a bracket expression or an escape, and now and then some other byte.
    std::string glob_of(const std::string& n) {
        std::string g;
        for (std::size_t i = 0; i < n.size(); ++i) {
            const char c = n[i];
            const bool special = c == '*' || c == '?' || c == '[' || c == '\\';
            const int r = roll(100);
            if (r < 55) g += (special || roll(12) == 0 ? "\\" : "") + std::string(1, c);
            else if (r < 63) g += "?";
            else if (r < 73) {
                g += roll(6) == 0 ? "**" : "*";
                i += std::size_t(roll(3));
            } else if (r < 88) g += bracket(c);
            else if (r < 94) g += "ab*?[!"[roll(6)];
            else g += std::string(1, c) + (roll(2) ? "\\" : "[");  // a pattern that may be malformed
        }
        return g;
    }
    std::string bracket(char c) {
        const std::string self = std::string(c == ']' || c == '\\' || c == '-' || c == '!' || c == '^' ? "\\" : "") + c;
        switch (roll(9)) {
        case 0: return "[" + self + "]";
        case 1: return "[a-" + self + "]";
        case 2: return "[" + self + "-c]";
        case 3: return "[!" + self + "]";
        case 4: return "[^a" + self + "]";
        case 5: return "[]" + self + "]";
        case 6: return std::string("[[:") + (roll(3) ? "alpha" : roll(2) ? "punct" : "bogus") + ":]" + self + "]";
        case 7: return "[" + std::string(1, c) + "]";  // unescaped, whatever that makes of it
        default: return "[z-a" + self + "]";
        }
    }
    // A path below at, picked from the tree, as its components.
    std::vector<std::string> some_path_below(const Tree& t, const std::string& at) {
        std::vector<std::string> below;
        for (const Files* list : {&t.files, &t.dirs})
            for (const std::string& p : *list)
                if (p.size() > at.size() && p.compare(0, at.size(), at) == 0) below.push_back(p.substr(at.size()));
        std::vector<std::string> parts;
        if (below.empty()) return {name()};
        std::string p = below[std::size_t(roll(int(below.size())))];
        if (!p.empty() && p.back() == '/') p.pop_back();
        for (std::size_t from = 0;;) {
            const std::size_t cut = p.find('/', from);
            parts.push_back(p.substr(from, cut - from));
            if (cut == std::string::npos) break;
            from = cut + 1;
        }
        return parts;
    }
    std::string line(const Tree& t, const std::string& at) {
        switch (roll(30)) {
        case 0: return "";
        case 1: return "# " + name();
        case 2: return "   ";
        case 3: return "*";
        case 4: return "*" + name();
        case 5: return name() + "*";
        default: break;
        }
        std::string l;
        if (roll(4) == 0) l += "!";
        std::vector<std::string> parts = some_path_below(t, at);
        // A name at any depth, or a path from the ignore file's directory.
        const int form = roll(10);
        if (form < 4) parts = {parts.back()};
        else if (form == 4) l += "/", parts = {parts.front()};
        else if (form == 5) l += "**/", parts = {parts.back()};
        else if (form == 6) l += "/";
        if (parts.size() > 1 && roll(4) == 0) parts.insert(parts.begin() + 1 + roll(int(parts.size()) - 1), "**");
        if (parts.size() > 1 && roll(6) == 0) parts.front() = "**";
        for (std::size_t i = 0; i < parts.size(); ++i)
            l += (i ? "/" : "") + (parts[i] == "**" ? parts[i] : glob_of(parts[i]));
        switch (roll(14)) {
        case 0: case 1: l += "/"; break;
        case 2: l += "/**"; break;
        case 3: l += "/**/"; break;
        default: break;
        }
        switch (roll(12)) {
        case 0: l += " "; break;
        case 1: l += "  "; break;
        case 2: l += "\\ "; break;
        case 3: l += "\\  "; break;
        default: break;
        }
        return l;
    }
    std::mt19937 rng_;
};

// Where a walk starts: mostly the root, now and then a directory below it (one whose
// path holds no '\\', which a file specification takes as a separator).
std::string below_top(Generator& gen, const Files& dirs) {
    if (gen.roll(3) != 0) return "";
    const std::string& top = dirs[std::size_t(gen.roll(int(dirs.size())))];
    return top.find('\\') == std::string::npos ? top : "";
}

class IgnoreAgainstGit : public ::testing::Test {
protected:
    void SetUp() override {
        git = std::make_unique<Git>(dir.path());
        if (!git->available()) GTEST_SKIP() << "git is not installed";
        if (git->in_work_tree(dir.path())) GTEST_SKIP() << "the temporary directory lies in a git work tree";
    }
    // A new directory for one tree.
    std::string fresh(const std::string& what) {
        const std::string path = dir.path() + "/" + what + std::to_string(++made);
        mkdir(path.c_str(), 0755);
        return path;
    }
    void expect_same(const Files& walk, const Files& reference, const Tree& tree, const std::string& top) {
        if (walk == reference) return;
        std::ostringstream out;
        out << "walked from '" << shown(top) << "'\n" << tree.report();
        for (const std::string& f : reference)
            if (!std::binary_search(walk.begin(), walk.end(), f)) out << "  git lists, the walk does not meet: '" << shown(f) << "'\n";
        for (const std::string& f : walk)
            if (!std::binary_search(reference.begin(), reference.end(), f)) out << "  the walk meets, git does not list: '" << shown(f) << "'\n";
        ADD_FAILURE() << out.str();
    }
    test::TempDir dir;
    std::unique_ptr<Git> git;
    int made = 0;
};

// Random rules in .gitignore files at any level and in info/exclude, walked from the
// work tree's root and from a directory below it; --no-ignore meets every file.
TEST_F(IgnoreAgainstGit, RandomTreesInARepository) {
    for (unsigned seed = 1; seed <= 250; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator gen(seed);
        Tree tree = gen.tree();
        Files at{""};
        at.insert(at.end(), tree.dirs.begin(), tree.dirs.end());
        for (const std::string& d : at)
            if (gen.roll(3) == 0 || d.empty()) tree.gitignores[d] = gen.rules(tree, d);
        if (gen.roll(3) == 0) {
            tree.has_exclude = true;
            tree.exclude = gen.rules(tree, "");
        }
        const std::string root = fresh("repo");
        tree.write(root, false);
        git->make_repository(root, tree.has_exclude ? &tree.exclude : nullptr);
        const std::string top = below_top(gen, at);
        expect_same(walked(root + "/" + top), git->untracked(root + "/" + top), tree, top);
        if (seed % 10 == 0) expect_same(walked(root + "/" + top, false), git->untracked(root + "/" + top, false), tree, top);
        if (HasFailure()) break;
    }
}

// .ignore files beside .gitignore files: at one level the .ignore file's patterns come
// after the .gitignore's, which is what git makes of the two written into one file.
TEST_F(IgnoreAgainstGit, IgnoreFilesWinAtTheirLevel) {
    for (unsigned seed = 1000; seed < 1120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator gen(seed);
        Tree tree = gen.tree();
        Files at{""};
        at.insert(at.end(), tree.dirs.begin(), tree.dirs.end());
        for (const std::string& d : at) {
            if (gen.roll(3) == 0) tree.gitignores[d] = gen.rules(tree, d);
            if (gen.roll(3) == 0) tree.ignores[d] = gen.rules(tree, d);
        }
        const std::string root = fresh("walked"), reference = fresh("reference");
        tree.write(root, false);
        git->make_repository(root);
        tree.write(reference, true);
        git->make_repository(reference);
        const std::string top = below_top(gen, at);
        expect_same(walked(root + "/" + top), git->untracked(reference + "/" + top), tree, top);
        if (HasFailure()) break;
    }
}

// Outside any work tree .gitignore files are not read, and .ignore files count from the
// top of the walk down: what git makes of them as the .gitignore files of a repository
// whose root is the top.
TEST_F(IgnoreAgainstGit, OutsideAWorkTreeOnlyIgnoreFilesCount) {
    for (unsigned seed = 2000; seed < 2080; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator gen(seed);
        Tree tree = gen.tree();
        Files at{""};
        at.insert(at.end(), tree.dirs.begin(), tree.dirs.end());
        for (const std::string& d : at) {
            if (gen.roll(3) == 0) tree.gitignores[d] = "*\n";  // would leave nothing, if it were read
            if (gen.roll(2) == 0) tree.ignores[d] = gen.rules(tree, d);
        }
        const std::string root = fresh("plain"), reference = fresh("reference");
        tree.write(root, false);
        Tree as_git = tree;
        as_git.gitignores.clear();
        as_git.write(reference, true);
        git->make_repository(reference);
        expect_same(walked(root), git->untracked(reference), tree, "");
        if (HasFailure()) break;
    }
}

// A repository below the top starts git's rules anew: its own .gitignore and
// info/exclude, not the outer one's patterns. The outer rules still decide whether it is
// entered at all. (git lists it as one untracked directory and leaves its files to it.)
TEST_F(IgnoreAgainstGit, ARepositoryBelowStartsItsOwnRules) {
    Tree tree;
    tree.dirs = {"inner/", "inner/skip/", "other/"};
    tree.files = {"a.o", "a.c", "inner/b.o", "inner/c.tmp", "inner/d.ex", "inner/e.c", "inner/skip/f.c", "other/g.c"};
    tree.gitignores[""] = "*.o\n/inner/skip/\nother/\n";
    tree.gitignores["inner/"] = "*.tmp\n";
    const std::string root = fresh("outer");
    tree.write(root, false);
    git->make_repository(root);
    const std::string exclude = "*.ex\n";
    git->make_repository(root + "/inner", &exclude);
    git->make_repository(root + "/other");
    Files reference;
    for (const std::string& f : git->untracked(root))
        if (f.rfind("inner/", 0) != 0) reference.push_back(f);
    for (const std::string& f : git->untracked(root + "/inner")) reference.push_back("inner/" + f);
    std::sort(reference.begin(), reference.end());
    EXPECT_EQ(reference, (Files{"a.c", "inner/b.o", "inner/e.c", "inner/skip/f.c"}));
    expect_same(walked(root + "/"), reference, tree, "");
}

// A work tree whose .git is a file pointing elsewhere (a repository made with its
// directory apart, a linked work tree): the info/exclude of the repository it points to
// counts, as git finds it through the file and the repository's commondir.
TEST_F(IgnoreAgainstGit, AGitFileLeadsToTheRepositorysExclude) {
    const std::string apart = fresh("apart"), gitdir = fresh("gitdir");
    rmdir(gitdir.c_str());
    git->run({"init", "-q", "--separate-git-dir=" + gitdir, apart});
    ASSERT_EQ(access((apart + "/.git").c_str(), R_OK), 0);
    const std::string main = fresh("main"), linked = dir.path() + "/linked";
    git->run({"init", "-q", main});
    git->run({"-C", main, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "t"});
    git->run({"-C", main, "worktree", "add", "-q", linked});
    struct stat st;
    ASSERT_EQ(lstat((linked + "/.git").c_str(), &st), 0) << "git worktree add failed";
    ASSERT_TRUE(S_ISREG(st.st_mode));
    for (const auto& [work_tree, repository] : {std::pair{apart, gitdir}, std::pair{linked, main + "/.git"}}) {
        SCOPED_TRACE(work_tree);
        mkdir((repository + "/info").c_str(), 0755);
        write_file(repository + "/info/exclude", "*.ex\n");
        Tree tree;
        tree.dirs = {"d/"};
        tree.files = {"a.ex", "a.c", "d/b.ex", "d/b.c"};
        tree.gitignores["d/"] = "!b.ex\n";
        tree.write(work_tree, false);
        EXPECT_EQ(git->untracked(work_tree), (Files{"a.c", "d/b.c", "d/b.ex"}));
        expect_same(walked(work_tree + "/"), git->untracked(work_tree), tree, "");
        expect_same(walked(work_tree + "/d/"), git->untracked(work_tree + "/d"), tree, "d/");
    }
}

// A .gitignore that is a symbolic link is not followed: git warns and reads no rules.
TEST_F(IgnoreAgainstGit, ALinkedIgnoreFileIsNotFollowed) {
    Tree tree;
    tree.files = {"a.c", "b.o", "rules"};
    const std::string root = fresh("linked");
    tree.write(root, false);
    write_file(root + "/rules", "*.c\n");
    ASSERT_EQ(symlink("rules", (root + "/.gitignore").c_str()), 0);
    ASSERT_EQ(symlink("rules", (root + "/.ignore").c_str()), 0);
    git->make_repository(root);
    EXPECT_EQ(git->untracked(root), (Files{"a.c", "b.o", "rules"}));
    EXPECT_EQ(walked(root + "/"), git->untracked(root));
}

// A top that the rules above it exclude holds no files, as git lists none there; the
// directories between the work tree's root and the top are each checked.
TEST_F(IgnoreAgainstGit, ATopItsWorkTreeIgnoresHoldsNoFiles) {
    Tree tree;
    tree.dirs = {"build/", "build/x/", "src/", "src/gen/", "src/gen/y/"};
    tree.files = {"build/a.c", "build/x/b.c", "src/c.c", "src/gen/y/d.c"};
    tree.gitignores[""] = "build/\n";
    tree.gitignores["src/"] = "/gen/\n";
    const std::string root = fresh("top");
    tree.write(root, false);
    git->make_repository(root);
    for (const char* top : {"build/", "build/x/", "src/gen/y/", "src/"}) {
        SCOPED_TRACE(top);
        expect_same(walked(root + "/" + top), git->untracked(root + "/" + top), tree, top);
    }
    EXPECT_EQ(walked(root + "/build/"), Files{});
    EXPECT_EQ(walked(root + "/build/", false), (Files{"a.c", "x/b.c"}));
}

// Each ignore file is read once in a run: a walk after it changed (the rewriting pass
// after the counting pass) sees the rules the first walk read.
TEST_F(IgnoreAgainstGit, AnIgnoreFileIsReadOnceInARun) {
    const std::string root = fresh("once");
    write_file(root + "/a.c", "x");
    write_file(root + "/b.o", "x");
    write_file(root + "/.ignore", "*.o\n");
    IgnoreFiles run;
    EXPECT_EQ(walked(root + "/", true, nullptr, nullptr, &run), Files{"a.c"});
    write_file(root + "/.ignore", "*.c\n");
    EXPECT_EQ(walked(root + "/", true, nullptr, nullptr, &run), Files{"a.c"});
    EXPECT_EQ(walked(root + "/"), Files{"b.o"});
}

// An ignore file that is there but cannot be read ends the walk, naming it as the user
// would: below the top, above it, or the repository's info/exclude.
TEST_F(IgnoreAgainstGit, AnUnreadableIgnoreFileEndsTheWalk) {
    if (geteuid() != 0) GTEST_SKIP() << "reading as another user needs the test to run as root";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string root = fresh("unreadable");
    mkdir((root + "/sub").c_str(), 0755);
    mkdir((root + "/sub/deeper").c_str(), 0755);
    write_file(root + "/sub/deeper/a.c", "x");
    git->make_repository(root);
    ASSERT_EQ(std::system(("chmod -R a+rX " + root + "/.git").c_str()), 0);
    const struct Case {
        const char* file;  // made unreadable
        const char* top;
        std::string error_path;
    } cases[] = {
        {"sub/deeper/.gitignore", "sub/", root + "/sub/deeper/.gitignore"},
        {"sub/deeper/.ignore", "sub/", root + "/sub/deeper/.ignore"},
        {".gitignore", "sub/deeper/", root + "/sub/deeper/../../.gitignore"},
        {".git/info/exclude", "sub/", root + "/sub/../.git/info/exclude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        mkdir((root + "/.git/info").c_str(), 0755);
        write_file(root + "/" + c.file, "*.o\n");
        ASSERT_EQ(chmod((root + "/" + c.file).c_str(), 0), 0);
        ASSERT_EQ(seteuid(65534), 0);
        int error = 0;
        std::string error_path;
        const Files found = walked(root + "/" + c.top, true, &error, &error_path);
        ASSERT_EQ(seteuid(0), 0);
        EXPECT_EQ(error, EACCES);
        EXPECT_EQ(error_path, c.error_path);
        EXPECT_EQ(found, Files{});
        unlink((root + "/" + c.file).c_str());
    }
}

// A directory between the work tree's root and the top that the user may search but not
// list hides nothing: the work tree above it is found, and since the way down from its
// root cannot be named, the walk ends naming that directory instead of walking without
// the work tree's rules.
TEST_F(IgnoreAgainstGit, ADirectoryAboveThatCannotBeListedEndsTheWalk) {
    if (geteuid() != 0) GTEST_SKIP() << "reading as another user needs the test to run as root";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string root = fresh("searchable");
    mkdir((root + "/mid").c_str(), 0711);
    mkdir((root + "/mid/top").c_str(), 0755);
    write_file(root + "/.gitignore", "*.o\n");
    write_file(root + "/mid/top/a.c", "x");
    write_file(root + "/mid/top/b.o", "x");
    git->make_repository(root);
    ASSERT_EQ(std::system(("chmod -R a+rX " + root + "/.git").c_str()), 0);
    ASSERT_EQ(seteuid(65534), 0);
    int error = 0;
    std::string error_path;
    const Files found = walked(root + "/mid/top/", true, &error, &error_path);
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(error_path, root + "/mid/top/../");
    EXPECT_EQ(found, Files{});
}

}  // namespace
}  // namespace tvr
