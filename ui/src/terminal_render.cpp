// The terminal front end's drawings: boxes, dialogs and the working
// screen, as text as wide as the terminal.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "common/text.h"
#include "terminal.h"

namespace qmx::platform {
namespace terminal {

std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = common::Utf8CharLength(text.substr(i));
        const auto lead = static_cast<unsigned char>(text[i]);
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        if (lead == '\t')
            out += ' ';
        else if (lead != '\r')
            out.append(common::IsControlCharacter(text.substr(i), n) ? "?" : text.substr(i, n));
        i += n;
    }
    return out;
}

char Mnemonic(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '&') {
            if (text[i + 1] == '&') {
                ++i;
                continue;
            }
            return common::AsciiLower(text[i + 1]);
        }
    }
    return 0;
}

bool Focusable(const ControlState& c) {
    if (!c.visible || !c.enabled || c.tmpl.id < 0) return false;
    switch (c.tmpl.kind) {
        case ControlKind::Button:
        case ControlKind::Edit:
        case ControlKind::ListBox:
        case ControlKind::ComboBox:
            return true;
        default:
            return false;
    }
}

std::vector<int> FocusOrder(const Dialog& dlg) {
    std::vector<int> ids;
    for (const ControlState& c : dlg.Controls()) {
        if (Focusable(c)) ids.push_back(c.tmpl.id);
    }
    return ids;
}

const char* BoxButtonText(int code) {
    switch (code) {
        case kIdOk:
            return "&OK";
        case kIdCancel:
            return "&Cancel";
        case kIdAbort:
            return "&Abort";
        case kIdRetry:
            return "&Retry";
        case kIdIgnore:
            return "&Ignore";
        case kIdYes:
            return "&Yes";
        case kIdNo:
            return "&No";
        default:
            return "?";
    }
}

namespace {

// Wider boxes than this are hard to read; narrower ones leave no room.
constexpr std::size_t kMinWidth = 24;

// Columns a printable text takes: one per character.
std::size_t Columns(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return !IsContinuation(c); }));
}

// Byte offset of character `n` of `s` (its size when `s` is shorter).
std::size_t Offset(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size(); ++i) {
        if (!IsContinuation(s[i]) && seen++ == n) break;
    }
    return i;
}

// At most `n` columns of printable `s`: its head, or "<" and its tail.
std::string Head(std::string_view s, std::size_t n) {
    return std::string(s.substr(0, Offset(s, n)));
}
std::string Tail(std::string_view s, std::size_t n) {
    const std::size_t cols = Columns(s);
    if (cols <= n) return std::string(s);
    return Cat({"<", s.substr(Offset(s, cols - n + 1))});
}

// Splits at line breaks and wraps long lines at blanks (or inside a word
// longer than a line), keeping the blanks inside a line as they are.
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    for (const std::string& raw : common::Split(text, '\n')) {
        std::string line = Printable(raw);
        while (Columns(line) > width) {
            const std::size_t limit = Offset(line, width);
            std::size_t cut = line.rfind(' ', limit);
            if (cut == std::string::npos || cut == 0) cut = limit;
            lines.push_back(line.substr(0, cut));
            line.erase(0, cut);
            if (!line.empty() && line[0] == ' ') line.erase(0, 1);
        }
        lines.push_back(line);
    }
    return lines;
}

// A window `width` columns wide: "+-- Title ---", lines "| text", "+---",
// and below it the keys the screen takes.
class Window {
  public:
    // A title too long for the top line goes on at word boundaries in the
    // lines below it.
    Window(const std::string& title, std::size_t width) : width_(std::max(width, kMinWidth)) {
        const std::vector<std::string> caption = Wrap(title, width_ - 6);  // never empty
        const std::string top = Cat({"+-- ", caption.front(), " "});
        text_.append(top).append(width_ - Columns(top), '-').append("\n");
        for (std::size_t i = 1; i < caption.size(); ++i) Line(caption[i]);
    }
    // Columns of a line's text.
    std::size_t Inner() const { return width_ - 2; }
    // Columns for running text, with a margin.
    std::size_t TextWidth() const { return width_ - 4; }
    // One line of printable text, cut to fit.
    void Line(std::string_view printable) {
        text_.append("| ").append(Head(printable, Inner())).append("\n");
    }
    void Paragraph(const std::string& text) {
        for (const std::string& line : Wrap(text, TextWidth())) Line(line);
    }
    // Button labels on as few lines as they fit, each followed by a blank.
    void Buttons(const std::vector<std::string>& labels) {
        std::string line;
        for (const std::string& label : labels) {
            if (!line.empty() && Columns(line) + Columns(label) > Inner()) {
                Line(line);
                line.clear();
            }
            line.append(label).append(" ");
        }
        if (!line.empty()) Line(line);
    }
    // Closes the frame and lists the keys, wrapped to the width between
    // keys; a line that goes on starts with its first key.
    std::string Close(const std::vector<std::string>& keys) {
        text_.append("+").append(width_ - 1, '-').append("\n");
        if (keys.empty()) return text_;
        std::vector<std::string> lines{"Keys:"};
        for (const std::string& k : keys) {
            std::string& line = lines.back();
            if (line == "Keys:")
                line.append(" ").append(k);
            else if (Columns(line) + 2 + Columns(k) > width_)
                lines.push_back(k);
            else
                line.append("  ").append(k);
        }
        // Only a key wider than the screen by itself is wrapped inside.
        for (const std::string& line : lines)
            for (const std::string& part : Wrap(line, width_)) text_.append(part).append("\n");
        return text_;
    }
    // Closes the frame with a note below it, wrapped to the width.
    std::string CloseWithNote(const std::string& note) {
        text_.append("+").append(width_ - 1, '-').append("\n");
        for (const std::string& line : Wrap(note, width_)) text_.append(line).append("\n");
        return text_;
    }

  private:
    std::size_t width_;
    std::string text_;
};

// "&Delete" -> "_Delete"; "&&" stays a single "&".
std::string ShowMnemonic(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '&') out += '_';
        }
        out += text[i];
    }
    return Printable(out);
}

std::string ButtonLabel(const std::string& text, bool enabled, bool isDefault, bool focused) {
    const std::string shown = ShowMnemonic(text);
    const char* edge = enabled ? " " : "-";
    return Cat(
        {focused ? "*" : " ", isDefault ? "<" : "[", edge, shown, edge, isDefault ? ">" : "]"});
}

const char* IconText(Dword style) {
    switch (style & 0xF0) {
        case kMbIconStop:
            return "[Stop] ";
        case kMbIconQuestion:
            return "[?] ";
        case kMbIconExclamation:
            return "[!] ";
        case kMbIconInformation:
            return "[i] ";
        default:
            return "";
    }
}

// A list's rows: at most `rowLimit` of them, those around its selection,
// and how many more there are above and below.
void DrawList(Window& w, const ControlState& c, const std::string& mark, std::size_t rowLimit) {
    w.Line(Cat({mark, "List:"}));
    if (c.rows.empty()) w.Line("     (empty)");
    const std::size_t n = c.rows.size();
    const std::size_t shown = std::min(n, rowLimit);
    const std::size_t selection = c.selection > 0 ? std::size_t(c.selection) : 0;
    const std::size_t first = std::min(selection - std::min(selection, shown / 2), n - shown);
    if (first > 0) w.Line(Cat({"     (", std::to_string(first), " more above)"}));
    for (std::size_t i = first; i < first + shown; ++i) {
        w.Line(Cat({static_cast<int>(i) == c.selection ? "   > " : "     ", Printable(c.rows[i])}));
    }
    if (first + shown < n)
        w.Line(Cat({"     (", std::to_string(n - first - shown), " more below)"}));
    w.Line("");
}

void DrawCombo(Window& w, const ControlState& c, const std::string& mark) {
    const bool hasSel = c.selection >= 0 && c.selection < static_cast<int>(c.rows.size());
    const std::string count = Cat({" v ]  (", std::to_string(c.rows.size()), " choices)"});
    const std::size_t room = w.Inner() - std::min(w.Inner(), 11 + count.size());
    w.Line(Cat({mark, "Choice: [ ",
                Head(Printable(hasSel ? c.rows[static_cast<std::size_t>(c.selection)] : ""), room),
                count}));
    w.Line("");
}

void DrawEdit(Window& w, const ControlState& c, bool focused, int editId,
              const std::string& editText) {
    const std::string text = Printable(c.tmpl.id == editId ? editText : c.text);
    // Room for the text between "*Entry: [" and "_]"; a longer text shows
    // its end, where the typing goes on.
    w.Line(Cat(
        {focused ? "*" : " ", "Entry: [", Tail(text, w.Inner() - 11), focused ? "_" : "", "]"}));
    w.Line("");
}

// What a dialog's screen shows besides its controls, to say which keys it
// takes.
struct ScreenKeys {
    bool rows = false;     // a list or combo box can take the focus
    bool letters = false;  // a button that can take the focus has a letter
    bool editing = false;  // the focus is in an edit box
};

std::vector<std::string> DialogKeys(const Dialog& dlg, const ScreenKeys& has) {
    std::vector<std::string> keys;
    if (FocusOrder(dlg).size() > 1) keys.emplace_back("Tab move");
    if (has.rows) keys.emplace_back("Up/Down choose row");
    keys.emplace_back("Enter press");
    keys.emplace_back(dlg.Template().escapeKey.empty() ? "Esc cancel" : dlg.Template().escapeKey);
    if (has.letters) keys.emplace_back(has.editing ? "Alt+letter: _button" : "letter: _button");
    return keys;
}

// A dialog's screen showing at most `rowLimit` rows of each list.
std::string DialogScreen(const Dialog& dlg, int focusId, std::size_t width, int editId,
                         const std::string& editText, std::size_t rowLimit) {
    Window w(dlg.Title(), width);
    std::vector<std::string> buttons;
    ScreenKeys has;
    for (const ControlState& c : dlg.Controls()) {
        if (!c.visible) continue;
        const bool focused = c.tmpl.id >= 0 && c.tmpl.id == focusId;
        const std::string mark = focused ? "*" : " ";
        switch (c.tmpl.kind) {
            case ControlKind::Static:
                if (c.text.empty()) break;
                w.Paragraph(c.text);
                w.Line("");
                break;
            case ControlKind::GroupBox:
                w.Line(Cat({"-- ", ShowMnemonic(c.text), " --"}));
                break;
            case ControlKind::Line:
                w.Line(std::string(w.TextWidth(), '-'));
                break;
            case ControlKind::Bitmap:
                break;
            case ControlKind::ListBox:
                has.rows = has.rows || Focusable(c);
                DrawList(w, c, mark, rowLimit);
                break;
            case ControlKind::ComboBox:
                has.rows = has.rows || Focusable(c);
                DrawCombo(w, c, mark);
                break;
            case ControlKind::Edit:
                has.editing = has.editing || focused;
                DrawEdit(w, c, focused, editId, editText);
                break;
            case ControlKind::Button:
                has.letters = has.letters || (Focusable(c) && Mnemonic(c.text) != 0);
                buttons.push_back(ButtonLabel(c.text, c.enabled, c.tmpl.isDefault, focused));
                break;
        }
    }
    if (!buttons.empty()) w.Buttons(buttons);
    return w.Close(DialogKeys(dlg, has));
}

}  // namespace

std::string ModelessScreen(const std::string& title, const std::string& text, std::size_t width) {
    Window w(title, width);
    if (!text.empty()) w.Paragraph(text);
    return w.Close({});
}

}  // namespace terminal

using namespace terminal;

std::string TerminalFrontEnd::RenderDialog(const Dialog& dlg, int focusId, std::size_t width,
                                           int editId, const std::string& editText,
                                           std::size_t height) {
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    std::string screen = DialogScreen(dlg, focusId, width, editId, editText, all);
    const auto lines = static_cast<std::size_t>(std::count(screen.begin(), screen.end(), '\n'));
    if (height == 0 || lines <= height) return screen;
    // Too tall: the largest number of rows a list may show so that all fits
    // (a list cut short takes two more lines to say so), at least one.
    std::vector<std::size_t> lists;
    std::size_t others = lines;
    for (const ControlState& c : dlg.Controls()) {
        if (c.visible && c.tmpl.kind == ControlKind::ListBox && !c.rows.empty()) {
            lists.push_back(c.rows.size());
            others -= c.rows.size();
        }
    }
    const auto fits = [&](std::size_t limit) {
        std::size_t total = others;
        for (std::size_t n : lists) total += n <= limit ? n : limit + 2;
        return total <= height;
    };
    std::size_t low = 1, high = lines;
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    return DialogScreen(dlg, focusId, width, editId, editText, low);
}

std::vector<int> TerminalFrontEnd::BoxButtons(Dword style, int* defaultIndex) {
    std::vector<int> b = BoxAnswers(style);
    int def = static_cast<int>((style >> 8) & 0xF);
    if (def >= static_cast<int>(b.size())) def = 0;
    if (defaultIndex != nullptr) *defaultIndex = def;
    return b;
}

std::string TerminalFrontEnd::RenderBox(const MessageBoxView& box, const std::vector<int>& buttons,
                                        int focusIndex, std::size_t width) {
    Window w(box.caption, width);
    w.Paragraph(Cat({IconText(box.style), box.text}));
    w.Line("");
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        labels.push_back(
            ButtonLabel(BoxButtonText(buttons[i]), true, false, static_cast<int>(i) == focusIndex));
    }
    w.Buttons(labels);
    std::vector<std::string> keys;
    if (buttons.size() > 1) keys.emplace_back("Left/Right move");
    keys.emplace_back("Enter press");
    // Escape answers Cancel, or the only button; a question needs an answer.
    if (std::find(buttons.begin(), buttons.end(), kIdCancel) != buttons.end())
        keys.emplace_back("Esc cancel");
    else if (buttons.size() == 1)
        keys.emplace_back("Esc close");
    keys.emplace_back("letter: _button");
    return w.Close(keys);
}

std::string TerminalFrontEnd::RenderWorking(const std::string& waitTitle,
                                            const std::string& waitText, const std::string& what,
                                            std::size_t width) {
    Window w(waitTitle.empty() ? "Working" : waitTitle, width);
    if (!waitText.empty()) {
        w.Paragraph(waitText);
        w.Line("");
    }
    w.Paragraph(Cat({"Please wait: setup is ", what, "."}));
    return w.CloseWithNote("Keys typed meanwhile are not taken.");
}

}  // namespace qmx::platform
