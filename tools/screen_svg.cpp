// tvr_screen_svg: pictures of tvr's screen for the documentation. Each scene is a whole
// run in memory, with keys typed at it, in a temporary directory that holds a few small
// files; one of the screens at which the run waited for a key is drawn as an SVG image
// of an 80x25 PC text screen: code page 437 glyphs (and the characters of UTF-8 data,
// as in a UTF-8 locale) in a monospace font, the sixteen PC colours, blinking
// characters and the underline cursor as the PC shows them.
//
//   tvr_screen_svg SCENE FILE.svg [WAIT]   one scene (run, prompt, error)
//   tvr_screen_svg all DIRECTORY           every scene, as DIRECTORY/screen-SCENE.svg
//   tvr_screen_svg list                    the scenes and their command lines
//
// WAIT picks another key wait of the scene than its own (0 for the first, -1 for the
// last). The same program gives the same bytes: the runs use relative names only, so
// neither the temporary directory nor the date, the user or the machine shows.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/run.h"
#include "kit/cp437.h"
#include "kit/memory_backend.h"
#include "platform/signals.h"

namespace tvr {
namespace {

// A key-wait screen together with where the cursor stood.
struct WaitScreen {
    CellGrid grid;
    int cursor_row = -1, cursor_col = -1;
};

// The memory backend, also keeping the cursor at every key wait: the terminal shows the
// cursor wherever the kit last put it.
class PictureBackend : public MemoryBackend {
public:
    std::vector<std::pair<int, int>> wait_cursors;

    void present(const CellGrid& grid, int row, int col, bool force) override {
        MemoryBackend::present(grid, row, col, force);
        if (force) {
            row_ = row;
            col_ = col;
        }
    }
    InputEvent read_input(const WaitPoll& poll) override {
        const std::size_t before = wait_screens.size();
        const InputEvent e = MemoryBackend::read_input(poll);
        if (wait_screens.size() > before) wait_cursors.emplace_back(row_, col_);
        return e;
    }

private:
    int row_ = -1, col_ = -1;
};

struct Scene {
    const char* name;
    const char* caption;  // what the picture shows, for its title
    std::vector<std::string> args;
    std::string keys;  // typed in order; Enter and Esc as \r and \x1b
    int wait;          // the key wait drawn: 0 the first, -1 the last
    int status;        // the exit status the run must end with
    std::size_t waits;  // the key waits the run must have
};

// Three letters in DOS style: two mention the colour, in any case, one does not.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"LETTER.TXT",
     "Dear colleague,\r\n\r\nThe colour of the new logo is under review.\r\n"
     "Please send your Colour proposals by Friday.\r\n"},
    {"NOTES.TXT", "colour: blue\r\ncolour: green\r\nCOLOUR: red\r\n"},
    {"PRICES.TXT", "paint, one litre: 12.50\r\n"},
};

const std::vector<Scene> kScenes = {
    {"run", "a finished run: its progress lines and the exit box",
     {"-c", "-scolour", "-rcolor", "-oOUT", "*.TXT"}, "\r", -1, 0, 1},
    {"prompt", "the input window at the files prompt",
     {"-scolour", "-rcolor"}, "*.TXT\x1b\r", 5, 0, 7},
    {"error", "an unknown switch ends the run in the error box",
     {"-c", "-scolour", "-rcolor", "-oOUT", "-x", "*.TXT"}, "\r", -1, 1, 1},
};

std::string command_line(const Scene& scene) {
    std::string text = "tvr";
    for (const std::string& a : scene.args) text += " " + a;
    return text;
}

// Runs the scene in a new temporary directory, which is removed again.
WaitScreen run_scene(const Scene& scene, int wait) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tvr-screen.XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary directory");
    const std::filesystem::path dir = templ;
    const std::filesystem::path previous = std::filesystem::current_path();
    PictureBackend backend;
    backend.utf8 = true;
    int status = -1;
    try {
        std::filesystem::current_path(dir);
        for (const auto& [name, bytes] : kFiles) {
            std::ofstream out(name, std::ios::binary);
            out << bytes;
            if (!out.flush()) throw std::runtime_error("cannot write " + name);
        }
        backend.type(scene.keys);
        clear_pending_signal();
        status = run_program(scene.args, backend);
    } catch (...) {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
        throw;
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);

    const std::string what = std::string("scene ") + scene.name + " (" + command_line(scene) + "): ";
    if (status != scene.status)
        throw std::runtime_error(what + "exit status " + std::to_string(status) + ", expected " +
                                 std::to_string(scene.status));
    if (backend.keys_missing != 0 || !backend.keys.empty())
        throw std::runtime_error(what + "the run did not take the keys it was given");
    const std::size_t n = backend.wait_screens.size();
    if (n != scene.waits)
        throw std::runtime_error(what + std::to_string(n) + " key waits, expected " + std::to_string(scene.waits));
    const long index = wait < 0 ? long(n) + wait : wait;
    if (index < 0 || index >= long(n)) throw std::runtime_error(what + "there is no key wait " + std::to_string(wait));
    return {backend.wait_screens[std::size_t(index)], backend.wait_cursors[std::size_t(index)].first,
            backend.wait_cursors[std::size_t(index)].second};
}

// The picture: one cell is 9 by 17 pixels. At 14.95 pixels DejaVu Sans Mono and Menlo
// advance exactly 9 pixels a character and draw box-drawing characters 17.4 pixels
// high, so that they meet their neighbours on every side even where a renderer does
// not stretch text to its textLength; other monospace fonts are stretched to the cells.
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 17;
const char* const kFontSize = "14.95";
constexpr int kBaseline = 14;  // from the top of a cell
const char* const kFontFamily = "'DejaVu Sans Mono', Menlo, Consolas, 'Liberation Mono', monospace";
// A character blinks 16 frames on and 16 off, the cursor 8 and 8, at 60 frames a second.
const char* const kBlinkPeriod = "0.533s";
const char* const kCursorPeriod = "0.267s";

// The sixteen colours of a PC display, by colour number.
const char* const kPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

int foreground(std::uint8_t attr) { return attr & 0x0F; }
int background(std::uint8_t attr) { return (attr >> 4) & 0x07; }
bool blinks(std::uint8_t attr) { return (attr & 0x80) != 0; }

// Cells whose glyph leaves them empty.
bool blank(const Cell& cell) {
    if (cell.code_point != 0) return cell.code_point == U'\u00A0';
    return cell.ch == ' ' || cell.ch == 0x00 || cell.ch == 0xFF;
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string blink_animation(const char* period) {
    return std::string("<animate attributeName=\"opacity\" values=\"1;0\" dur=\"") + period +
           "\" calcMode=\"discrete\" repeatCount=\"indefinite\"/>";
}

std::string render_svg(const WaitScreen& screen, const std::string& title) {
    const CellGrid& g = screen.grid;
    const int width = g.cols * kCellWidth, height = g.rows * kCellHeight;
    std::string svg;
    auto add = [&svg](const std::string& s) { svg += s; };
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
        std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) + "\">\n");
    add("<title>" + xml_escaped(title) + "</title>\n");
    add("<rect width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" fill=\"" +
        kPalette[0] + "\"/>\n");

    // Backgrounds: one rectangle per run of cells of one background colour in a row.
    add("<g shape-rendering=\"crispEdges\">\n");
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols;) {
            const int bg = background(g.at(r, c).attr);
            int end = c + 1;
            while (end < g.cols && background(g.at(r, end).attr) == bg) ++end;
            if (bg != 0)
                add("<rect x=\"" + std::to_string(c * kCellWidth) + "\" y=\"" + std::to_string(r * kCellHeight) +
                    "\" width=\"" + std::to_string((end - c) * kCellWidth) + "\" height=\"" +
                    std::to_string(kCellHeight) + "\" fill=\"" + kPalette[bg] + "\"/>\n");
            c = end;
        }
    }
    add("</g>\n");

    // Characters: one text per run of cells of one attribute in a row, from its first to
    // its last visible glyph, stretched over exactly its cells.
    add(std::string("<g font-family=\"") + kFontFamily + "\" font-size=\"" + kFontSize +
        "\" xml:space=\"preserve\">\n");
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols;) {
            const std::uint8_t attr = g.at(r, c).attr;
            int end = c + 1;
            while (end < g.cols && g.at(r, end).attr == attr) ++end;
            int first = c, last = end - 1;
            while (first <= last && blank(g.at(r, first))) ++first;
            while (last >= first && blank(g.at(r, last))) --last;
            if (first <= last) {
                std::string glyphs;
                for (int k = first; k <= last; ++k) glyphs += cell_text(g.at(r, k));
                add("<text x=\"" + std::to_string(first * kCellWidth) + "\" y=\"" +
                    std::to_string(r * kCellHeight + kBaseline) + "\" textLength=\"" +
                    std::to_string((last - first + 1) * kCellWidth) + "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" +
                    kPalette[foreground(attr)] + "\">" + xml_escaped(glyphs) +
                    (blinks(attr) ? blink_animation(kBlinkPeriod) : "") + "</text>\n");
            }
            c = end;
        }
    }
    add("</g>\n");

    // The cursor: the bottom two of sixteen scan lines, in the colour of its cell's text.
    if (g.contains(screen.cursor_row, screen.cursor_col)) {
        const Cell cell = g.at(screen.cursor_row, screen.cursor_col);
        const int lines = 2 * kCellHeight / 16;
        add("<rect x=\"" + std::to_string(screen.cursor_col * kCellWidth) + "\" y=\"" +
            std::to_string((screen.cursor_row + 1) * kCellHeight - lines) + "\" width=\"" +
            std::to_string(kCellWidth) + "\" height=\"" + std::to_string(lines) + "\" fill=\"" +
            kPalette[foreground(cell.attr)] + "\">" + blink_animation(kCursorPeriod) + "</rect>\n");
    }
    add("</svg>\n");
    return svg;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void draw(const Scene& scene, const std::string& path, int wait) {
    const WaitScreen screen = run_scene(scene, wait);
    write_file(path, render_svg(screen, command_line(scene) + ": " + scene.caption));
}

const Scene* find_scene(const std::string& name) {
    for (const Scene& s : kScenes)
        if (name == s.name) return &s;
    return nullptr;
}

int usage() {
    std::cerr << "usage: tvr_screen_svg SCENE FILE.svg [WAIT]\n"
                 "       tvr_screen_svg all DIRECTORY\n"
                 "       tvr_screen_svg list\n";
    return 2;
}

int main_program(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "list") {
        for (const Scene& s : kScenes) std::cout << s.name << ": " << command_line(s) << " (" << s.caption << ")\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "all") {
        for (const Scene& s : kScenes) draw(s, args[1] + "/screen-" + s.name + ".svg", s.wait);
        return 0;
    }
    if (args.size() < 2 || args.size() > 3) return usage();
    const Scene* scene = find_scene(args[0]);
    if (!scene) {
        std::cerr << "tvr_screen_svg: no scene '" << args[0] << "' (see tvr_screen_svg list)\n";
        return 2;
    }
    int wait = scene->wait;
    if (args.size() == 3) {
        try {
            std::size_t used = 0;
            wait = std::stoi(args[2], &used);
            if (used != args[2].size()) return usage();
        } catch (const std::exception&) {
            return usage();
        }
    }
    draw(*scene, args[1], wait);
    return 0;
}

}  // namespace
}  // namespace tvr

int main(int argc, char** argv) {
    try {
        return tvr::main_program(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "tvr_screen_svg: " << e.what() << "\n";
        return 1;
    }
}
