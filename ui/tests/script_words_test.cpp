// The words of a script line, as both the setup engine and the scripted
// front end read them.
#include "ui/script_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qmx::platform::ScriptWord;
using qmx::platform::SplitScriptLine;

struct Case {
    std::string line;
    std::vector<std::string> words;  // a quoted text as [text]
    bool closed = true;
};

std::vector<std::string> Shown(const std::vector<ScriptWord>& words) {
    std::vector<std::string> out;
    for (const ScriptWord& w : words) out.push_back(w.quoted ? "[" + w.text + "]" : w.text);
    return out;
}

TEST(ScriptWords, OneRuleForQuotesBackslashesAndComments) {
    const Case cases[] = {
        {R"(click "&Next >")", {"click", "[&Next >]"}},
        // Only \" is an escape: paths keep every other backslash, so a
        // doubled one is two and "C:\\" leaves its quote open.
        {R"(Run "C:\dir\x.exe" "a\"b")", {"Run", R"([C:\dir\x.exe])", R"([a"b])"}},
        {R"(Run "\\host\share" "C:\\")", {"Run", R"([\\host\share])"}, false},
        // Single quotes take the text as written, a final backslash too.
        {R"(Run 'C:\' 'say "yes"' '\"')", {"Run", R"([C:\])", R"([say "yes"])", R"([\"])"}},
        // A quoted text inside a word keeps the word whole.
        {R"(Get buf:8:"a b" &int:5)", {"Get", R"(buf:8:"a b")", "&int:5"}},
        {"\"a\"b", {"[a]", "b"}},
        // Blanks, carriage returns and comments.
        {"\tclick 1\r", {"click", "1"}},
        {"  # nothing but a comment", {}},
        {R"(click 1 # "open)", {"click", "1"}},
        {"click a#b", {"click", "a#b"}},
        // A quote left open.
        {R"(type 1 "open)", {"type", "1"}, false},
        {R"(Get buf:4:"ab)", {"Get"}, false},
        {"select 1 'x", {"select", "1"}, false},
    };
    for (const Case& c : cases) {
        std::vector<ScriptWord> words;
        EXPECT_EQ(SplitScriptLine(c.line, &words), c.closed) << c.line;
        EXPECT_EQ(Shown(words), c.words) << c.line;
    }
}

}  // namespace
