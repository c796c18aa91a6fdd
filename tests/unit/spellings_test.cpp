// One name in all its spellings: the table of names and the spellings looked for, each
// with the replacement spelled alike; and those spellings rewritten, as whole words too.
#include <gtest/gtest.h>

#include "engine/rewriter.h"
#include "engine/spellings.h"
#include "support/memory_streams.h"
#include "support/reference_rewriter.h"

namespace tvr {
namespace {

// The lists expected of spell_pair start with the pair exactly as given, then run through snake,
// capital snake, camel, Pascal, kebab, all lower and all capitals, and end with the given text in
// capitals and capitalised. A search text already listed is left out, so 'x' gives two rows: its
// capitalised form equals its all-capitals form.
TEST(Spellings, NamesAndTheirSpellings) {
    struct Case {
        const char* name;
        SearchPair pair;
        std::vector<SearchPair> spellings;  // in the order looked for
    };
    // Search texts are unique within a case, but replacements may repeat: GetUserName and
    // GETUSERNAME both become XY. The given pair stays verbatim, so get_user maps to fetchAccount
    // while GET_USER maps to FETCH_ACCOUNT. Words split at separators and where a small letter
    // meets a capital; HTTPServer has neither, so it counts as one word.
    const Case cases[] = {
        {"one word, lower", {"colour", "color"}, {{"colour", "color"}, {"COLOUR", "COLOR"}, {"Colour", "Color"}}},
        {"one word as capitalised", {"Colour", "Color"}, {{"Colour", "Color"}, {"colour", "color"}, {"COLOUR", "COLOR"}}},
        {"one letter", {"x", "y"}, {{"x", "y"}, {"X", "Y"}}},
        {"camel", {"getUser", "fetchAccount"},
         {{"getUser", "fetchAccount"},
          {"get_user", "fetch_account"},
          {"GET_USER", "FETCH_ACCOUNT"},
          {"GetUser", "FetchAccount"},
          {"get-user", "fetch-account"},
          {"getuser", "fetchaccount"},
          {"GETUSER", "FETCHACCOUNT"},
          {"Getuser", "Fetchaccount"}}},
        {"snake, the replacement camel", {"get_user", "fetchAccount"},
         {{"get_user", "fetchAccount"},
          {"GET_USER", "FETCH_ACCOUNT"},
          {"getUser", "fetchAccount"},
          {"GetUser", "FetchAccount"},
          {"get-user", "fetch-account"},
          {"getuser", "fetchaccount"},
          {"GETUSER", "FETCHACCOUNT"},
          {"Get_user", "Fetchaccount"}}},
        {"three words, kebab", {"get-user-name", "x-y"},
         {{"get-user-name", "x-y"},
          {"get_user_name", "x_y"},
          {"GET_USER_NAME", "X_Y"},
          {"getUserName", "xY"},
          {"GetUserName", "XY"},
          {"getusername", "xy"},
          {"GETUSERNAME", "XY"},
          {"GET-USER-NAME", "X-Y"},
          {"Get-user-name", "X-y"}}},
        {"separators before and after stay", {"_private_name", "_hidden_"},
         {{"_private_name", "_hidden_"},
          {"_PRIVATE_NAME", "_HIDDEN_"},
          {"_privateName", "_hidden_"},
          {"_PrivateName", "_Hidden_"},
          {"_private-name", "_hidden_"},
          {"_privatename", "_hidden_"},
          {"_PRIVATENAME", "_HIDDEN_"},
          {"_Private_name", "_Hidden_"}}},
        {"capitals only: one word", {"HTTPServer", "web"},
         {{"HTTPServer", "web"}, {"httpserver", "web"}, {"HTTPSERVER", "WEB"}, {"Httpserver", "Web"}}},
        {"one word, the replacement of two", {"user", "account_holder"},
         {{"user", "account_holder"}, {"USER", "ACCOUNT_HOLDER"}, {"User", "Account_holder"}}},
        {"only ASCII letters change", {"caf\xC3\xA9", "bar"}, {{"caf\xC3\xA9", "bar"}, {"CAF\xC3\xA9", "BAR"},
                                                              {"Caf\xC3\xA9", "Bar"}}},
        {"nothing to change", {"42", "43"}, {{"42", "43"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SearchPair> got = spell_pair(c.pair);
        // A length mismatch ends the test here, since the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(got.size(), c.spellings.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Comparing by position checks the order as well as the contents.
            EXPECT_EQ(got[i].search, c.spellings[i].search) << i;
            EXPECT_EQ(got[i].replacement, c.spellings[i].replacement) << i;
        }
    }
}

// The run's spellings rewritten at once, as pairs are: each spelling by the replacement
// spelled alike, other spellings left, with -w only where they stand as words.
TEST(Spellings, RewrittenEachInItsOwnSpelling) {
    struct Case {
        const char* name;
        std::vector<SearchPair> pairs;  // as given: one search text, or a file's pairs
        // Becomes whole_words, the setting behind -w.
        bool words;
        std::string input, output;
    };
    // Without whole words, getUsers becomes fetchAccounts because getUser matches inside it; with
    // them it stays, as does GET_USER_ID, where the underscore continues the word, while the
    // parentheses around GetUser end it. gEtUsEr is none of the derived spellings, so it is left
    // either way.
    const Case cases[] = {
        {"one name", {{"getUser", "fetchAccount"}}, false,
         "getUser get_user GET_USER GetUser get-user getuser GETUSER gEtUsEr getUsers",
         "fetchAccount fetch_account FETCH_ACCOUNT FetchAccount fetch-account fetchaccount FETCHACCOUNT gEtUsEr "
         "fetchAccounts"},
        {"one name as whole words", {{"getUser", "fetchAccount"}}, true,
         "getUser getUsers xget_user GET_USER_ID (GetUser)", "fetchAccount getUsers xget_user GET_USER_ID (FetchAccount)"},
        {"one word", {{"colour", "color"}}, true, "colour Colour COLOUR cOLOUR colours", "color Color COLOR cOLOUR colours"},
        {"pairs, each in its spellings", {{"colour", "color"}, {"get_user", "load_user"}}, false,
         "Colour of getUser, GET_USER", "Color of loadUser, LOAD_USER"},
        {"a spelling two pairs give is the first one's", {{"user", "account"}, {"User", "Account"}}, false,
         "user User USER", "account Account ACCOUNT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings for each case keep one case's search text or pairs out of the next.
        RunSettings s;
        s.keep_case = true;
        s.whole_words = c.words;
        // A single pair goes in through the search and replace texts and several through the pair
        // list, so both ways of giving names reach search_terms with keep_case set.
        if (c.pairs.size() == 1) {
            s.search_start = c.pairs[0].search;
            s.replace_text = c.pairs[0].replacement;
        } else {
            s.pairs = c.pairs;
        }
        // The expected text is first held against the reference rewriter, which tells a wrong
        // table entry from a wrong engine result.
        EXPECT_EQ(test::reference_rewrite(c.input, s).output, c.output) << "reference";
        // The pattern comes first because both the buffers and the rewrite are built on it.
        const Pattern p = make_pattern(search_terms(s));
        RewriteBuffers buffers(p, 16, 16);
        test::StringSource in(c.input, 5);
        test::StringSink out;
        // Output is compared only after a finished rewrite; any other status ends the test.
        ASSERT_EQ(rewrite_stream(p, in, out, buffers).status, RewriteResult::Done);
        EXPECT_EQ(out.out, c.output);
    }
}

}  // namespace
}  // namespace tvr
