#include "cli/file_lists.h"

#include <cerrno>
#include <cstring>

#include "cli/file_specs.h"
#include "platform/directory_chain.h"
#include "platform/name_list.h"

namespace tvr {

namespace {

struct ListSwitch {
    const char* prefix;  // the switch up to its value
    char terminator;     // what ends a path in the list
};
constexpr ListSwitch kListSwitches[] = {{"--files-from=", '\n'}, {"--files0-from=", '\0'}};

// The list switch that arg is, or none.
const ListSwitch* list_switch(const std::string& arg) {
    for (const ListSwitch& s : kListSwitches)
        if (arg.compare(0, std::strlen(s.prefix), s.prefix) == 0) return &s;
    return nullptr;
}

// Checks one listed path and keeps it: a single look at the name, and nothing read again
// for the next one, so that a list of a million names costs a million looks.
void take_listed_path(Run& run, const std::string& path) {
    if (!run.in_place() && !listed_copy_name(path))
        fail_run(run.screen, FailKind::Box, MarkedText("Path leaves the output directory: ").data(path).text("."));
    const ListedLook look = look_up_listed(path);
    if (look.kind != ListedLook::File) {
        if (look.error != 0) note_failure_cause(run.screen, path, look.error);
        fail_run(run.screen, FailKind::Box, no_match_as_given(path));
    }
    const std::size_t cut = path.rfind('/') + 1;  // 0 when the path has no directory part
    std::string directory = path.substr(0, cut);
    if (look.link) run.listed.links.push_back({directory, path.substr(cut)});
    run.listed.directories.insert(std::move(directory));
    run.listed.paths.append(path).push_back('\0');
}

}  // namespace

bool is_file_list(const std::string& arg) { return list_switch(arg) != nullptr; }

void take_file_list(Run& run, const std::string& arg) {
    const ListSwitch& kind = *list_switch(arg);
    const std::string file = arg.substr(std::strlen(kind.prefix));
    const bool from_stdin = file == "-";
    std::int64_t count = 0;
    int error = 0;
    // Standard input read once holds nothing more, even on a terminal.
    if (!(from_stdin && run.listed.standard_input_read)) {
        const auto each = [&](const char* name, std::size_t size) {
            take_listed_path(run, std::string(name, size));
            if ((++count & 1023) == 0) check_signals(run.screen);
        };
        const auto poll = [&run] {
            check_signals(run.screen);
            kit_tick(run.screen.kit);
        };
        error = read_name_list(file, from_stdin, kind.terminator, each, poll);
        if (from_stdin) {
            run.listed.standard_input_read = true;
            run.screen.kit.backend->input_used_up();
        }
    }
    if (error != 0) note_failure_cause(run.screen, from_stdin ? "standard input" : file, error);
    if (error != 0 || count == 0) fail_run(run.screen, FailKind::Box, no_match_as_given(file));
    run.file_count += count;
}

bool list_reads_standard_input(const std::string& arg) {
    const ListSwitch* s = list_switch(arg);
    return s && arg.size() == std::strlen(s->prefix) + 1 && arg.back() == '-';
}

std::optional<std::string> listed_copy_name(const std::string& path) {
    if (!path.empty() && path[0] == '/') return std::nullopt;
    std::string name;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t cut = path.find('/', from);
        if (cut == std::string::npos) cut = path.size();
        const std::size_t size = cut - from;
        if (size == 2 && path.compare(from, 2, "..") == 0) return std::nullopt;
        if (size > 0 && !(size == 1 && path[from] == '.')) {
            if (!name.empty()) name += '/';
            name.append(path, from, size);
        }
        from = cut + 1;
    }
    return name;
}

bool listed_files_within(const Run& run, const FileId& dir) {
    for (const std::string& directory : run.listed.directories)
        if (directory_within(directory.empty() ? std::string(".") : directory, dir)) return true;
    for (const LinkedInput& link : run.listed.links) {
        const std::shared_ptr<DirectoryHandle> holder = open_directory(link.top);
        if (holder && link_chain_enters(holder->fd(), link.relative, dir, true)) return true;
    }
    return false;
}

void rewrite_listed_files(Run& run) {
    const std::string& paths = run.listed.paths;
    // A change in place works relative to each file's directory, looked up once for a
    // run of files in the same one, and held open once however often it comes again.
    std::string directory_path;
    std::shared_ptr<DirectoryHandle> directory;
    for (std::size_t at = 0; at < paths.size();) {
        const std::size_t end = paths.find('\0', at);
        FoundFile file;
        file.input_path = paths.substr(at, end - at);
        file.input_name = file.input_path;
        // In place, the path is only a name for messages: no copy is named after it.
        file.found_name = run.in_place() ? file.input_path : *listed_copy_name(file.input_path);
        if (run.opens_inputs_themselves()) {
            const std::size_t cut = file.input_path.rfind('/');
            const std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : file.input_path.substr(0, cut);
            if (!directory || dir != directory_path) {
                directory = run.directories.open(dir);
                directory_path = dir;
                if (!directory) {
                    const int error = errno;
                    run.pipeline->finish_pending();
                    fail_with_cause(run.screen, file.input_path, error, "error opening input file.");
                }
            }
            file.directory = directory;
            file.leaf = file.input_path.substr(cut == std::string::npos ? 0 : cut + 1);
        }
        run.pipeline->rewrite_file(std::move(file));
        at = end + 1;
    }
}

}  // namespace tvr
