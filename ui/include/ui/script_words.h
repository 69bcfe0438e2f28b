// The words of a script line, one way for both kinds of script: the setup
// engine's export calls and the scripted front end's user actions.
//
//   Blanks (space, tab, carriage return) part words; '#' where a word would
//   start begins a comment that runs to the end of the line.
//   "text"  a text: \" in it is a quote, and every other backslash is
//           itself, so that Windows paths are written as they are
//           ("C:\dir", "\\host\share").
//   'text'  a text taken exactly as written ('C:\', 'say "yes"').
//   Any other word runs to the next blank; a quoted text inside it stays
//   whole, blanks and all (buf:8:"a b").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::platform {

struct ScriptWord {
    std::string text;     // a quoted text without its quotes; any other word as written
    bool quoted = false;  // "text" or 'text'
};

// Reads the quoted text that starts at line[*at] (its opening quote),
// leaving *at after the closing quote; false when the line ends first.
bool ReadQuotedText(std::string_view line, std::size_t* at, std::string* text);

enum class WordRead { Word, End, Unclosed };
// Reads the next word at or after line[*at] into *word, leaving *at after
// it. End: the line or its comment begins there; Unclosed: a quote is left
// open.
WordRead ReadScriptWord(std::string_view line, std::size_t* at, ScriptWord* word);

// Every word of a line; false when a quote is left open.
bool SplitScriptLine(std::string_view line, std::vector<ScriptWord>* words);

}  // namespace qmx::platform
