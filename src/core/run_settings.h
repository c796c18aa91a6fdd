// The state of one run: what the switches and prompts decided, read by every layer.
#pragma once

#include <cstdint>
#include <string>

namespace tvr {

// Every field is zero or empty when a run starts. The converted texts hold no
// zero byte: a \000 escape ends them, as it ends a C string.
struct RunSettings {
    // Pattern fields, filled by compile_text.
    std::string search_start;       // search text, or its part before the span wildcard
    std::uint64_t search_length = 0;  // bytes in search_start, set by the driver
    std::uint16_t span_mode = 0;      // 1 once a search text held the span wildcard
    std::string search_end;         // part after the span wildcard
    std::string replace_text;

    // Driver flags.
    std::uint16_t search_given = 0;
    std::uint16_t replace_given = 0;
    std::uint16_t output_dir_given = 0;
    std::uint16_t case_insensitive = 0;
    std::uint16_t whole_words = 0;  // a match needs a non-word byte (or the file's edge) on each side
    std::uint16_t batch_mode = 0;
    std::uint16_t tree_mode = 0;  // -t: file specifications met from now on search whole trees

    // Output directory exactly as typed after -o or at the directory prompt.
    std::string output_dir;
};

}  // namespace tvr
