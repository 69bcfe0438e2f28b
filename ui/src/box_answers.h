// The answers a message box can give, named once: the word scripts and
// transcripts use, and the text of its button on the terminal. Private to
// the dialog engine (ui/src).
#pragma once

#include <string_view>

namespace qmx::platform {

struct BoxAnswerNames {
    int id;              // kIdOk, kIdCancel, ...
    const char* word;    // "ok", "cancel", ...
    const char* button;  // "&OK", "&Cancel", ...: the letter marked
};

// The names of answer `id`; null for a number that is no answer.
const BoxAnswerNames* FindBoxAnswer(int id);
// The answer whose word is `word` (lower case); null for none.
const BoxAnswerNames* FindBoxAnswer(std::string_view word);

}  // namespace qmx::platform
