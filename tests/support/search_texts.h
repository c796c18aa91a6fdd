// Search and replacement texts as the user types them, made into a run's settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/run_settings.h"
#include "engine/escapes.h"

namespace tvr::test {

// A search, end and replacement as the user types them, with -c or without, with -w or
// without.
struct Texts {
    std::string search, replace;
    bool fold = false;
    bool words = false;
};

inline RunSettings settings_for(const Texts& t) {
    RunSettings s;
    const CompiledText search = compile_text(t.search, true, false), replace = compile_text(t.replace, false, search.span);
    EXPECT_EQ(search.error, nullptr) << t.search;
    EXPECT_EQ(replace.error, nullptr) << t.replace;
    take_search_text(search, s);
    take_replace_text(replace, s);
    s.case_insensitive = t.fold;
    s.whole_words = t.words;
    if (t.fold) fold_search_case(s);
    return s;
}

// A text for the compiler that stands for these bytes: escapes for those that need one.
inline std::string as_text(const std::string& bytes) {
    std::string t;
    for (unsigned char b : bytes) {
        if (b == '\\') {
            t += "\\\\";
        } else if (b < 0x20 || b >= 0x80) {
            char e[5];
            std::snprintf(e, sizeof e, "\\%03u", b);
            t += e;
        } else {
            t += char(b);
        }
    }
    return t;
}

}  // namespace tvr::test
