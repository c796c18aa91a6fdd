// One name in all its spellings (--keep-case): the search text and its replacement are
// each split into words, at '_', at '-' and where a lower-case letter is followed by an
// upper-case one (getUser is get User); separators before the first word and after the
// last stay as they are in every spelling. The search text is then looked for in each of
// its spellings, each replaced by the replacement spelled the same way:
//
//   spelling           colour    get_user     what the replacement gets
//   -----------------  --------  -----------  -------------------------------
//   as typed           colour    get_user     itself as typed
//   snake              -         get_user     its words, lower, joined by _
//   upper snake        -         GET_USER     upper, joined by _
//   camel              -         getUser      the first lower, the others capitalised
//   Pascal             -         GetUser      each capitalised, joined
//   kebab              -         get-user     lower, joined by -
//   run together       -         getuser      lower, joined
//   run together, up   -         GETUSER      upper, joined
//   all lower          colour    get_user     itself, lower
//   all upper          COLOUR    GET_USER     itself, upper
//   capitalised        Colour    Get_user     itself, lower, its first letter upper
//
// The spellings of one word are the first and the last three. A spelling that an earlier
// one of the list already gives is left out (its replacement is the earlier one's). Only
// the ASCII letters change case; other spellings (gEtUsEr) are never looked for.
#pragma once

#include <string>
#include <vector>

#include "engine/search_terms.h"

namespace tvr {

// The pair in each of its spellings, in the order above, the spelling as typed first.
std::vector<SearchPair> spell_pair(const SearchPair& pair);

// A text split as above: what comes before the first word, the words, what comes after
// the last.
struct SplitName {
    std::string before;
    std::vector<std::string> words;
    std::string after;
};
SplitName split_name(const std::string& text);

}  // namespace tvr
