// The terminal front end's keys: the bytes a terminal sends read as keys,
// and what each key asks for.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "terminal.h"

namespace qmx::platform {
namespace {

using namespace terminal;

// The bytes of one key arrive together; a pause ends a lone Escape.
constexpr int kSequenceWaitMs = 60;
constexpr std::size_t kMaxSequence = 64;

// The key a CSI or SS3 sequence's last byte names; modifiers do not change
// what a key does here.
KeyPress FinalKey(int b) {
    switch (b) {
        case 'A':
            return {Key::Up, ""};
        case 'B':
            return {Key::Down, ""};
        case 'C':
            return {Key::Right, ""};
        case 'D':
            return {Key::Left, ""};
        case 'Z':
            return {Key::BackTab, ""};
        case 'M':
            return {Key::Enter, ""};  // keypad Enter (SS3)
        default:
            return {};
    }
}

// The rest of a CSI sequence (ESC [ parameters intermediates final).
KeyPress ParseCsi(const std::function<int(int)>& next, int* push) {
    std::string params;
    bool intermediates = false;
    for (std::size_t len = 0; len < kMaxSequence; ++len) {
        const int b = next(kSequenceWaitMs);
        if (b < 0) return {};  // cut short
        if (b >= 0x30 && b <= 0x3f && !intermediates) {
            params += static_cast<char>(b);
        } else if (b >= 0x20 && b <= 0x2f) {
            intermediates = true;
        } else if (b >= 0x40 && b <= 0x7e) {
            // Private sequences ("?", "<", ...), those with intermediates
            // and mouse reports are no keys.
            if (intermediates || (!params.empty() && params[0] >= 0x3c) || b == 'M') return {};
            if (b == '~') {  // ESC [ 5 ~ and ESC [ 6 ~, with modifiers or without
                const std::string key = params.substr(0, params.find(';'));
                if (key == "5") return {Key::PageUp, ""};
                if (key == "6") return {Key::PageDown, ""};
                return {};
            }
            return FinalKey(b);
        } else {
            // Not part of a sequence: the sequence was broken off, and this
            // byte starts the next key.
            *push = b;
            return {};
        }
    }
    return {};
}

// The rest of an SS3 sequence (ESC O, then a final byte, some terminals
// putting modifier digits before it).
KeyPress ParseSs3(const std::function<int(int)>& next, int* push) {
    for (std::size_t len = 0; len < kMaxSequence; ++len) {
        const int b = next(kSequenceWaitMs);
        if (b < 0) return {Key::Alt, "O"};  // Alt+O after all
        if ((b >= '0' && b <= '9') || b == ';') continue;
        if (b < 0x40 || b > 0x7e) {
            *push = b;
            return {};
        }
        return FinalKey(b);
    }
    return {};
}

// The rest of a UTF-8 character that starts with `lead`.
KeyPress ParseUtf8(int lead, const std::function<int(int)>& next, int* push) {
    std::string s(1, static_cast<char>(lead));
    const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    while (s.size() < want) {
        const int b = next(kSequenceWaitMs);
        if (b < 0) return {};
        if (!IsContinuation(static_cast<char>(b))) {
            *push = b;
            return {};
        }
        s += static_cast<char>(b);
    }
    if (common::Utf8CharLength(s) != s.size() || Printable(s) != s) return {};
    return {Key::Char, s};
}

// One key that starts with byte `c`; `next` answers the bytes after it, and
// a byte that turns out to start the next key goes to *push.
KeyPress ParseKey(int c, const std::function<int(int)>& next, int* push) {
    switch (c) {
        case 0x1b: {
            const int n = next(kSequenceWaitMs);
            if (n < 0) return {Key::Escape, ""};
            if (n == '[') return ParseCsi(next, push);
            if (n == 'O') return ParseSs3(next, push);
            if (n > 0x20 && n < 0x7f) return {Key::Alt, std::string(1, static_cast<char>(n))};
            // Escape pressed just before another key.
            *push = n;
            return {Key::Escape, ""};
        }
        case 0x03:  // Ctrl-C, with signals off
            return {Key::Escape, ""};
        case 0x1a:  // Ctrl-Z
            return {Key::Suspend, ""};
        case 0x0c:  // Ctrl-L
            return {Key::Redraw, ""};
        case '\r':
        case '\n':
            return {Key::Enter, ""};
        case '\t':
            return {Key::Tab, ""};
        case 0x7f:
        case 0x08:
            return {Key::Backspace, ""};
        case ' ':
            return {Key::Space, " "};
        default:
            break;
    }
    if (c > 0x20 && c < 0x7f) return {Key::Char, std::string(1, static_cast<char>(c))};
    if (c >= 0xC2 && c <= 0xF4) return ParseUtf8(c, next, push);
    return {};
}

}  // namespace

std::vector<TerminalFrontEnd::KeyPress> TerminalFrontEnd::ParseKeys(const std::string& bytes) {
    std::size_t at = 0;
    int pushed = -1;
    const std::function<int(int)> next = [&](int) {
        if (pushed >= 0) return std::exchange(pushed, -1);
        return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : kTimeout;
    };
    std::vector<KeyPress> keys;
    while (pushed >= 0 || at < bytes.size()) {
        const int first = next(0);
        keys.push_back(ParseKey(first, next, &pushed));
    }
    return keys;
}

TerminalFrontEnd::KeyPress TerminalFrontEnd::ReadKey() {
    if (eof_) return {Key::Eof, ""};
    const int c = ReadByte(-1, true);
    if (c == kEnd) {
        eof_ = true;
        return {Key::Eof, ""};
    }
    if (c == kWake) return {Key::Redraw, ""};
    return ParseKey(
        c, [this](int timeoutMs) { return ReadByte(timeoutMs, false); }, &pushed_);
}

TerminalFrontEnd::KeyMeaning TerminalFrontEnd::MeaningOf(Key key) {
    static constexpr std::pair<Key, KeyMeaning> kKeys[] = {
        {Key::Eof, {Intent::End}},           {Key::Enter, {Intent::Press}},
        {Key::Space, {Intent::Blank}},       {Key::Escape, {Intent::Cancel}},
        {Key::Tab, {Intent::Focus, 1}},      {Key::BackTab, {Intent::Focus, -1}},
        {Key::Right, {Intent::Across, 1}},   {Key::Left, {Intent::Across, -1}},
        {Key::Down, {Intent::Along, 1}},     {Key::Up, {Intent::Along, -1}},
        {Key::Char, {Intent::Letter}},       {Key::Alt, {Intent::AltLetter}},
        {Key::Backspace, {Intent::Erase}},   {Key::Suspend, {Intent::Suspend}},
        {Key::Redraw, {Intent::Redraw}},     {Key::PageDown, {Intent::Scroll, 1}},
        {Key::PageUp, {Intent::Scroll, -1}},
    };
    for (const auto& [k, meaning] : kKeys) {
        if (k == key) return meaning;
    }
    return {Intent::None};
}

}  // namespace qmx::platform
