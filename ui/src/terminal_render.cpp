// The terminal front end's drawings: boxes, dialogs and the working
// screen, as text as wide as the terminal.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "box_answers.h"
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
    const BoxAnswerNames* names = FindBoxAnswer(code);
    return names != nullptr ? names->button : "?";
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
// and below it the keys the screen takes. Its lines are kept in three
// parts, so that a window taller than the terminal can scroll its middle:
// the title's lines at the top, the body, and the foot (the buttons, the
// bottom line and the keys), which always show.
class Window {
  public:
    // A title too long for the top line goes on at word boundaries in the
    // lines below it.
    Window(const std::string& title, std::size_t width) : width_(std::max(width, kMinWidth)) {
        const std::vector<std::string> caption = Wrap(title, width_ - 6);  // never empty
        std::string top = Cat({"+-- ", caption.front(), " "});
        top.append(width_ - Columns(top), '-');
        head_.push_back(std::move(top));
        for (std::size_t i = 1; i < caption.size(); ++i) head_.push_back(FrameLine(caption[i]));
    }
    // Columns of a line's text.
    std::size_t Inner() const { return width_ - 2; }
    // Columns for running text, with a margin.
    std::size_t TextWidth() const { return width_ - 4; }
    // Lines of the body so far: where a control's lines begin and end.
    std::size_t BodyLines() const { return body_.size(); }
    // One line of printable text, cut to fit.
    void Line(std::string_view printable) {
        (foot_.empty() ? body_ : foot_).push_back(FrameLine(printable));
    }
    void Paragraph(const std::string& text) {
        for (const std::string& line : Wrap(text, TextWidth())) Line(line);
    }
    // Button labels on as few lines as they fit, each followed by a blank;
    // they start the foot.
    void Buttons(const std::vector<std::string>& labels) {
        std::string line;
        for (const std::string& label : labels) {
            if (!line.empty() && Columns(line) + Columns(label) > Inner()) {
                foot_.push_back(FrameLine(line));
                line.clear();
            }
            line.append(label).append(" ");
        }
        if (!line.empty()) foot_.push_back(FrameLine(line));
    }
    // Closes the frame and lists the keys. When the window is more than
    // `height` lines (0: no limit), the body scrolls between the title
    // and the foot, as `scroll` asks, and the keys say how.
    std::string Close(std::vector<std::string> keys, std::size_t height = 0,
                      TerminalFrontEnd::Scroll* scroll = nullptr) {
        std::vector<std::string> foot = foot_;
        foot.push_back(Bottom(0, 0));
        std::vector<std::string> keyLines = KeyLines(keys);
        const std::size_t all = head_.size() + body_.size() + foot.size() + keyLines.size();
        if (height == 0 || all <= height) {
            if (scroll != nullptr) scroll->page = 0;
            return Join({&head_, &body_, &foot, &keyLines});
        }
        keys.emplace_back("PgUp/PgDn scroll");
        keyLines = KeyLines(keys);
        std::vector<std::string> head = head_;
        const std::size_t fixed = foot.size() + keyLines.size();
        // A title of several lines gives way before the body does.
        while (head.size() > 1 && head.size() + fixed + 3 > height) head.pop_back();
        const std::size_t room =
            height > head.size() + fixed + 1 ? height - head.size() - fixed : 1;
        std::size_t below = 0;
        std::vector<std::string> view = View(room, scroll, &below);
        foot.back() = Bottom(body_.size() - below - view.size(), below);
        return Join({&head, &view, &foot, &keyLines});
    }
    // Closes the frame with a note below it, wrapped to the width.
    std::string CloseWithNote(const std::string& note) {
        std::vector<std::string> foot = foot_;
        foot.push_back(Bottom(0, 0));
        for (const std::string& line : Wrap(note, width_)) foot.push_back(line);
        return Join({&head_, &body_, &foot});
    }

  private:
    std::string FrameLine(std::string_view printable) const {
        return Cat({"| ", Head(printable, Inner())});
    }

    static std::string Join(std::initializer_list<const std::vector<std::string>*> parts) {
        std::string out;
        for (const auto* part : parts)
            for (const std::string& line : *part) out.append(line).append("\n");
        return out;
    }

    // The keys, wrapped to the width between keys; a line that goes on
    // starts with its first key.
    std::vector<std::string> KeyLines(const std::vector<std::string>& keys) const {
        if (keys.empty()) return {};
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
        std::vector<std::string> out;
        for (const std::string& line : lines)
            for (const std::string& part : Wrap(line, width_)) out.push_back(part);
        return out;
    }

    // `room` lines of the body from scroll->first on, kept in range, and
    // moved so that the focused control (at least its line that must show)
    // is in view when the scroll follows it.
    std::vector<std::string> View(std::size_t room, TerminalFrontEnd::Scroll* scroll,
                                  std::size_t* below) const {
        const std::size_t n = body_.size();
        const std::size_t last = n > room ? n - room : 0;  // the largest first line
        std::size_t first = scroll != nullptr ? std::min(scroll->first, last) : 0;
        if (scroll != nullptr && scroll->follow && scroll->focusEnd > scroll->focusBegin) {
            first = std::min(first, scroll->focusBegin);
            if (first + room < scroll->focusEnd) first = scroll->focusEnd - room;
        }
        const std::size_t shown = std::min(room, n - first);
        if (scroll != nullptr) {
            scroll->first = first;
            scroll->page = std::max<std::size_t>(1, room - std::min<std::size_t>(room, 1));
        }
        *below = n - first - shown;
        return std::vector<std::string>(body_.begin() + static_cast<std::ptrdiff_t>(first),
                                        body_.begin() + static_cast<std::ptrdiff_t>(first + shown));
    }

    // The bottom line of the frame, saying what the view leaves out.
    std::string Bottom(std::size_t above, std::size_t below) const {
        std::string line = "+";
        if (above + below > 0) {
            line = Cat({"+-- ", std::to_string(above), " lines above, ", std::to_string(below),
                        " below "});
            line = Head(line, width_);
        }
        return line.append(width_ - Columns(line), '-');
    }

    std::size_t width_;
    std::vector<std::string> head_, body_, foot_;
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
// Answers the body line of the selected row (of the list's first line
// when none is selected), which a scrolled screen keeps in view.
std::size_t DrawList(Window& w, const ControlState& c, const std::string& mark,
                     std::size_t rowLimit) {
    std::size_t selectedLine = w.BodyLines();
    w.Line(Cat({mark, "List:"}));
    if (c.rows.empty()) {
        selectedLine = w.BodyLines();
        w.Line("     (empty)");
    }
    const std::size_t n = c.rows.size();
    const std::size_t shown = std::min(n, rowLimit);
    const std::size_t selection = c.selection > 0 ? std::size_t(c.selection) : 0;
    const std::size_t first = std::min(selection - std::min(selection, shown / 2), n - shown);
    if (first > 0) w.Line(Cat({"     (", std::to_string(first), " more above)"}));
    for (std::size_t i = first; i < first + shown; ++i) {
        if (static_cast<int>(i) == c.selection) selectedLine = w.BodyLines();
        w.Line(Cat({static_cast<int>(i) == c.selection ? "   > " : "     ", Printable(c.rows[i])}));
    }
    if (first + shown < n)
        w.Line(Cat({"     (", std::to_string(n - first - shown), " more below)"}));
    w.Line("");
    return selectedLine;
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

// A dialog's screen showing at most `rowLimit` rows of each list, scrolled
// as `scroll` asks when it is more than `height` lines.
std::string DialogScreen(const Dialog& dlg, int focusId, std::size_t width, int editId,
                         const std::string& editText, std::size_t rowLimit, std::size_t height = 0,
                         TerminalFrontEnd::Scroll* scroll = nullptr) {
    Window w(dlg.Title(), width);
    std::vector<std::string> buttons;
    ScreenKeys has;
    if (scroll != nullptr) scroll->focusBegin = scroll->focusEnd = 0;
    std::size_t focusLast = 0;  // the focused control's line that must show
    for (const ControlState& c : dlg.Controls()) {
        if (!c.visible) continue;
        const bool focused = c.tmpl.id >= 0 && c.tmpl.id == focusId;
        const std::string mark = focused ? "*" : " ";
        if (focused) focusLast = w.BodyLines();
        if (focused && scroll != nullptr) scroll->focusBegin = w.BodyLines();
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
                if (const std::size_t row = DrawList(w, c, mark, rowLimit); focused)
                    focusLast = row;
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
        if (focused && scroll != nullptr) scroll->focusEnd = focusLast + 1;
    }
    if (!buttons.empty()) w.Buttons(buttons);
    return w.Close(DialogKeys(dlg, has), height, scroll);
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
                                           std::size_t height, Scroll* scroll) {
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    std::string screen = DialogScreen(dlg, focusId, width, editId, editText, all);
    const auto lines = static_cast<std::size_t>(std::count(screen.begin(), screen.end(), '\n'));
    if (height == 0 || lines <= height) {
        if (scroll != nullptr) scroll->page = 0;
        return screen;
    }
    // Too tall: the largest number of rows a list may show so that all fits
    // (a list cut short takes two more lines to say so). A list keeps a
    // few rows all the same: below that the screen scrolls instead.
    constexpr std::size_t kFewestRows = 3;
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
    std::size_t low = kFewestRows, high = std::max(lines, kFewestRows);
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    return DialogScreen(dlg, focusId, width, editId, editText, low, height, scroll);
}

std::vector<int> TerminalFrontEnd::BoxButtons(Dword style, int* defaultIndex) {
    std::vector<int> b = BoxAnswers(style);
    int def = static_cast<int>((style >> 8) & 0xF);
    if (def >= static_cast<int>(b.size())) def = 0;
    if (defaultIndex != nullptr) *defaultIndex = def;
    return b;
}

std::string TerminalFrontEnd::RenderBox(const MessageBoxView& box, const std::vector<int>& buttons,
                                        int focusIndex, std::size_t width, std::size_t height,
                                        Scroll* scroll) {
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
    return w.Close(keys, height, scroll);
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
