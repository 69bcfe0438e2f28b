/*
 * Splits a script line into words. Blanks separate words, and a "#" where a word would start ends
 * the line. A word that begins with a quote is the quoted text without its quotes. ReadScriptWord
 * reads one word from *at and moves *at past it, and SplitScriptLine calls it until the line ends
 * or a quote stays open.
 */
#include "ui/script_words.h"

namespace qmx::platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

}  // namespace

bool ReadQuotedText(std::string_view line, std::size_t* at, std::string* text) {
    // *at must point at the opening quote, and only the same character closes the text. Inside
    // double quotes a backslash before a quote gives a quote, so "a\"b" reads as a"b; single
    // quotes take no escape.
    const char quote = line[(*at)++];
    text->clear();
    while (*at < line.size()) {
        const char c = line[(*at)++];
        if (quote == '"' && c == '\\' && *at < line.size() && line[*at] == '"') {
            *text += '"';
            ++*at;
        } else if (c == quote) {
            return true;
        } else {
            *text += c;
        }
    }
    return false;
}

WordRead ReadScriptWord(std::string_view line, std::size_t* at, ScriptWord* word) {
    while (*at < line.size() && IsBlank(line[*at])) ++*at;
    if (*at >= line.size() || line[*at] == '#') return WordRead::End;
    word->quoted = IsQuote(line[*at]);
    if (word->quoted)
        return ReadQuotedText(line, at, &word->text) ? WordRead::Word : WordRead::Unclosed;
    // An unquoted word runs to the next blank and keeps any quotes as written. Blanks inside those
    // quotes do not end it, so key="a b" is one word.
    const std::size_t begin = *at;
    std::string ignored;
    while (*at < line.size() && !IsBlank(line[*at])) {
        if (!IsQuote(line[*at]))
            ++*at;
        else if (!ReadQuotedText(line, at, &ignored))
            return WordRead::Unclosed;
    }
    word->text = std::string(line.substr(begin, *at - begin));
    return WordRead::Word;
}

bool SplitScriptLine(std::string_view line, std::vector<ScriptWord>* words) {
    std::size_t at = 0;
    ScriptWord word;
    while (true) {
        switch (ReadScriptWord(line, &at, &word)) {
            case WordRead::Word:
                words->push_back(word);
                break;
            case WordRead::End:
                return true;
            // Words read before an open quote stay in *words, which is only appended to.
            case WordRead::Unclosed:
                return false;
        }
    }
}

}  // namespace qmx::platform
