// Terminal front end: boxes and dialogs drawn as text, answered with keys.
#include "platform/ui_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace qmx::platform {

namespace {

// Width of the frame lines; text inside a frame is wrapped at kWidth - 4 so that it fits after the
// "| " prefix.
constexpr std::size_t kWidth = 76;
// Draw puts this in front of every screen, so each box or dialog state starts from an empty
// screen.
constexpr const char* kClear = "\x1b[H\x1b[2J";
// Footer lines that remind the user which keys work, drawn under every dialog and every box.
constexpr const char* kDialogKeys =
    "Keys: Tab move  Up/Down choose row  Enter press  Esc cancel  letter: _button";
constexpr const char* kBoxKeys = "Keys: Left/Right move  Enter press  Esc cancel  letter: _button";

// Joins the pieces into one string. Used in place of chains of "+" on
// temporaries, which gcc 12 misreads at -O3 (a false restrict warning).
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

// "&Delete" -> "_Delete"; "&&" stays a single "&".
std::string ShowMnemonic(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "&" as the last character has nothing to mark and is kept as it is; "Save && &Quit"
        // shows as "Save & _Quit".
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '&') out += '_';
        }
        out += text[i];
    }
    return out;
}

// The mnemonic letter of a button text, lower case; 0 when it has none.
char Mnemonic(const std::string& text) {
    // The loop stops before the last character, so a trailing "&" gives no mnemonic; "R&&D &Go"
    // yields 'g', since the doubled "&" is skipped as a literal.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '&') {
            if (text[i + 1] == '&') {
                ++i;
                continue;
            }
            return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
        }
    }
    return 0;
}

// Splits at line breaks and wraps long lines at blanks, keeping the blanks
// inside a line as they are.
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
    // Always returns at least one line: empty text gives one empty line, and a trailing line break
    // gives a trailing empty line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        std::string line =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        while (line.size() > width) {
            // Looks for the last blank at or before index `width`, so the cut line never exceeds
            // the width. With width 10, "hello world again" breaks into "hello", "world" and
            // "again".
            std::size_t cut = line.rfind(' ', width);
            // With no blank to break at, or only a leading one, the line is cut hard at the width.
            if (cut == std::string::npos || cut == 0) cut = width;
            lines.push_back(line.substr(0, cut));
            line.erase(0, cut);
            // Only the single blank at the break is dropped; further blanks stay at the start of
            // the next line.
            if (!line.empty() && line[0] == ' ') line.erase(0, 1);
        }
        lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string Frame(const std::string& title) {
    std::string top = Cat({"+-- ", title, " "});
    // A title too long for the width is not cut, so that top line comes out wider than the frame.
    if (top.size() < kWidth) top.append(kWidth - top.size(), '-');
    top += "\n";
    return top;
}

std::string Bottom() {
    return Cat({"+", std::string(kWidth - 1, '-'), "\n"});
}

// For "&Delete", enabled, default and focused, this gives "*< _Delete >"; disabled, not default
// and not focused it gives " [-_Delete-]".
std::string ButtonLabel(const std::string& text, bool enabled, bool isDefault, bool focused) {
    const std::string shown = ShowMnemonic(text);
    const char* edge = enabled ? " " : "-";
    return Cat(
        {focused ? "*" : " ", isDefault ? "<" : "[", edge, shown, edge, isDefault ? ">" : "]"});
}

bool Focusable(const ControlState& c) {
    // Controls with a negative id take no focus, since a key press could not be reported for them.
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

// Tab order is the order of the dialog's controls, not their place on the screen.
std::vector<int> FocusOrder(const Dialog& dlg) {
    std::vector<int> ids;
    for (const ControlState& c : dlg.Controls()) {
        if (Focusable(c)) ids.push_back(c.tmpl.id);
    }
    return ids;
}

// Where the focus goes when a dialog appears: the one the dialog set, else
// its first edit, list or combo box, else its default button, else the
// first control that can take it.
int InitialFocus(const Dialog& dlg) {
    const std::vector<int> order = FocusOrder(dlg);
    if (order.empty()) return -1;
    // A focus the dialog set is kept only when that control can take focus now.
    if (std::find(order.begin(), order.end(), dlg.Focus()) != order.end()) return dlg.Focus();
    for (const ControlState& c : dlg.Controls()) {
        if (Focusable(c) && c.tmpl.kind != ControlKind::Button) return c.tmpl.id;
    }
    for (const ControlState& c : dlg.Controls()) {
        if (Focusable(c) && c.tmpl.isDefault) return c.tmpl.id;
    }
    return order.front();
}

// Each text marks its first letter with "&", and that letter is what AnswerBox compares against
// typed keys.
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

const char* IconText(Dword style) {
    // The icon is taken from the bits masked by 0xF0; a style with none of the four known icons
    // gets no prefix.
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

}  // namespace

// Descriptors handed in are not owned and are left open by the destructor.
TerminalFrontEnd::TerminalFrontEnd(int inFd, int outFd) : in_(inFd), out_(outFd) {}

TerminalFrontEnd::~TerminalFrontEnd() {
    // When owned, both descriptors are the same /dev/tty descriptor, so closing in_ releases it
    // once.
    if (ownFds_) {
        ::close(in_);
    }
}

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::OpenControllingTerminal() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of a process that has
    // none, and O_CLOEXEC keeps child programs from inheriting the descriptor.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    auto fe = std::make_unique<TerminalFrontEnd>(fd, fd);
    fe->ownFds_ = true;
    return fe;
}

// Buttons are collected while walking the controls and drawn together as the last row, whatever
// their place among the other controls. An edit box shows `editText` in place of its stored text
// only for `editId`, so unfinished typing is visible before it reaches the dialog.
std::string TerminalFrontEnd::RenderDialog(const Dialog& dlg, int focusId, int editId,
                                           const std::string& editText) {
    std::string s = Frame(dlg.Title());
    std::string buttons;
    auto body = [&s](const std::string& line) { s.append("| ").append(line).append("\n"); };
    for (const ControlState& c : dlg.Controls()) {
        if (!c.visible) continue;
        const bool focused = c.tmpl.id >= 0 && c.tmpl.id == focusId;
        const std::string mark = focused ? "*" : " ";
        switch (c.tmpl.kind) {
            case ControlKind::Static:
                // An empty static text takes no space, not even the blank line that follows other
                // texts.
                if (c.text.empty()) break;
                for (const std::string& line : Wrap(c.text, kWidth - 4)) body(line);
                body("");
                break;
            case ControlKind::GroupBox:
                body(Cat({"-- ", ShowMnemonic(c.text), " --"}));
                break;
            case ControlKind::Line:
                body(std::string(kWidth - 4, '-'));
                break;
            case ControlKind::Bitmap:
                break;
            case ControlKind::ListBox:
                body(Cat({mark, "List:"}));
                if (c.rows.empty()) body("     (empty)");
                for (std::size_t i = 0; i < c.rows.size(); ++i) {
                    // Only a selection within the rows is marked; a selection of -1 marks none.
                    body((static_cast<int>(i) == c.selection ? "   > " : "     ") + c.rows[i]);
                }
                body("");
                break;
            case ControlKind::ComboBox: {
                // The selection is checked against the rows before indexing, so an out-of-range
                // selection shows an empty choice.
                const bool hasSel =
                    c.selection >= 0 && c.selection < static_cast<int>(c.rows.size());
                body(Cat({mark, "Choice: [ ",
                          hasSel ? c.rows[static_cast<std::size_t>(c.selection)] : "", " v ]  (",
                          std::to_string(c.rows.size()), " choices)"}));
                body("");
                break;
            }
            case ControlKind::Edit: {
                const std::string text = c.tmpl.id == editId ? editText : c.text;
                body(Cat({mark, "Entry: [", text, focused ? "_" : "", "]"}));
                body("");
                break;
            }
            case ControlKind::Button:
                buttons.append(ButtonLabel(c.text, c.enabled, c.tmpl.isDefault, focused))
                    .append(" ");
                break;
        }
    }
    if (!buttons.empty()) body(buttons);
    s += Bottom();
    s += kDialogKeys;
    s += "\n";
    return s;
}

// The low four bits of the style pick the button set, and any value without a case gets a lone OK.
std::vector<int> TerminalFrontEnd::BoxButtons(Dword style, int* defaultIndex) {
    std::vector<int> b;
    switch (style & 0xF) {
        case kMbOkCancel:
            b = {kIdOk, kIdCancel};
            break;
        case kMbAbortRetryIgnore:
            b = {kIdAbort, kIdRetry, kIdIgnore};
            break;
        case kMbYesNoCancel:
            b = {kIdYes, kIdNo, kIdCancel};
            break;
        case kMbYesNo:
            b = {kIdYes, kIdNo};
            break;
        case kMbRetryCancel:
            b = {kIdRetry, kIdCancel};
            break;
        default:
            b = {kIdOk};
            break;
    }
    // Bits 8 to 11 give the default button's index; an index past the end falls back to 0, so a
    // Yes/No box whose style asks for the third button gets Yes.
    int def = static_cast<int>((style >> 8) & 0xF);
    if (def >= static_cast<int>(b.size())) def = 0;
    if (defaultIndex != nullptr) *defaultIndex = def;
    return b;
}

std::string TerminalFrontEnd::RenderBox(const MessageBoxView& box, const std::vector<int>& buttons,
                                        int focusIndex) {
    std::string s = Frame(box.caption);
    bool first = true;
    for (const std::string& line : Wrap(box.text, kWidth - 4)) {
        // The icon prefix goes on the first wrapped line only.
        s.append("| ").append(first ? IconText(box.style) : "").append(line).append("\n");
        first = false;
    }
    s += "|\n| ";
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // Box buttons are always drawn enabled and never as default; only the focus mark moves.
        s.append(
             ButtonLabel(BoxButtonText(buttons[i]), true, false, static_cast<int>(i) == focusIndex))
            .append(" ");
    }
    s.append("\n").append(Bottom()).append(kBoxKeys).append("\n");
    return s;
}

// Loops because write may take only part of the screen; an interrupted write is retried, and any
// other error drops the rest of the screen.
void TerminalFrontEnd::Draw(const std::string& screen) {
    const std::string all = std::string(kClear) + screen;
    std::size_t done = 0;
    while (done < all.size()) {
        const ssize_t n = ::write(out_, all.data() + done, all.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void TerminalFrontEnd::Bell() {
    const char bel = '\a';
    (void)!::write(out_, &bel, 1);
}

// A byte pushed back by ReadKey is returned first, without polling. A timeout of -1 waits without
// limit; a poll error, a read error or a read of zero bytes all count as end of input (-1), while
// an interrupted call is retried.
int TerminalFrontEnd::ReadByte(int timeoutMs) {
    if (pushed_ >= 0) {
        const int c = pushed_;
        pushed_ = -1;
        return c;
    }
    while (true) {
        pollfd p{in_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return -2;
        unsigned char c = 0;
        const ssize_t n = ::read(in_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        return c;
    }
}

TerminalFrontEnd::KeyPress TerminalFrontEnd::ReadKey() {
    if (eof_) return {Key::Eof, 0};
    // Character mode only while waiting, so a crash or a child program
    // never leaves the terminal without echo for long.
    termios saved{};
    // Terminal modes are changed only when the descriptor is a terminal and its current modes
    // could be saved, so piped input is read as it is.
    const bool tty = ::isatty(in_) != 0 && ::tcgetattr(in_, &saved) == 0;
    if (tty) {
        termios raw = saved;
        // ISIG is left on, so Ctrl-C still raises a signal; VMIN 1 with VTIME 0 makes each read
        // return as soon as one byte arrives.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(in_, TCSANOW, &raw);
    }
    KeyPress k;
    const int c = ReadByte(-1);
    if (c == -1) {
        eof_ = true;
        k.key = Key::Eof;
    } else if (c == 0x1b) {
        // A lone Escape, or the start of an arrow-key sequence.
        const int n = ReadByte(60);
        if (n < 0) {
            k.key = Key::Escape;
        } else if (n == 0x1b) {
            // Escape pressed just before another key that starts with it.
            k.key = Key::Escape;
            // The second Escape is kept in pushed_, so the next ReadKey starts from it rather than
            // losing it.
            pushed_ = n;
        } else if (n == '[' || n == 'O') {
            int f = ReadByte(60);
            while (f >= '0' && f <= '9') f = ReadByte(60);  // modifiers / "~" sequences
            switch (f) {
                case 'A':
                    k.key = Key::Up;
                    break;
                case 'B':
                    k.key = Key::Down;
                    break;
                case 'C':
                    k.key = Key::Right;
                    break;
                case 'D':
                    k.key = Key::Left;
                    break;
                case 'Z':
                    k.key = Key::BackTab;
                    break;
                default:
                    k.key = Key::Other;
                    break;
            }
        } else {
            // Escape followed by any other byte is how terminals send Alt with that key.
            k.key = Key::Alt;
            k.ch = static_cast<char>(n);
        }
    } else if (c == '\r' || c == '\n') {
        k.key = Key::Enter;
    } else if (c == '\t') {
        k.key = Key::Tab;
    } else if (c == 0x7f || c == 0x08) {
        k.key = Key::Backspace;
    } else if (c == ' ') {
        k.key = Key::Space;
        k.ch = ' ';
    } else if (c >= 0x20 && c < 0x7f) {
        k.key = Key::Char;
        k.ch = static_cast<char>(c);
    } else {
        k.key = Key::Other;
    }
    // The saved modes are restored before returning, whatever key was read.
    if (tty) ::tcsetattr(in_, TCSANOW, &saved);
    return k;
}

// The focus starts on the style's default button and moves with wrap-around; a key only ends the
// box when it names or presses a button.
int TerminalFrontEnd::AnswerBox(const MessageBoxView& box, std::string* note) {
    int focus = 0;
    const std::vector<int> buttons = BoxButtons(box.style, &focus);
    const int def = focus;
    auto has = [&buttons](int code) {
        return std::find(buttons.begin(), buttons.end(), code) != buttons.end();
    };
    while (true) {
        Draw(RenderBox(box, buttons, focus));
        const KeyPress k = ReadKey();
        switch (k.key) {
            case Key::Eof:
                if (note != nullptr) *note = "default: terminal input ended";
                // End of input answers with the default button, not the focused one, and says so
                // in the note.
                return buttons[static_cast<std::size_t>(def)];
            case Key::Enter:
            case Key::Space:
                if (note != nullptr) *note = "terminal";
                return buttons[static_cast<std::size_t>(focus)];
            case Key::Escape:
                // As on Windows: Escape means Cancel, and answers a box with
                // only an OK button; a Yes/No question needs an answer.
                if (note != nullptr) *note = "terminal";
                if (has(kIdCancel)) return kIdCancel;
                if (buttons.size() == 1) return buttons[0];
                Bell();
                break;
            case Key::Tab:
            case Key::Right:
            case Key::Down:
                // With three buttons, Tab on the last one wraps to the first; the matching step
                // back from the first goes to the last.
                focus = (focus + 1) % static_cast<int>(buttons.size());
                break;
            case Key::BackTab:
            case Key::Left:
            case Key::Up:
                focus = (focus + static_cast<int>(buttons.size()) - 1) %
                        static_cast<int>(buttons.size());
                break;
            case Key::Char:
            case Key::Alt: {
                // In a box nothing is typed, so a plain letter and Alt with that letter both press
                // the button, compared in lower case.
                const char want = static_cast<char>(std::tolower(static_cast<unsigned char>(k.ch)));
                bool found = false;
                for (int code : buttons) {
                    if (Mnemonic(BoxButtonText(code)) == want) {
                        if (note != nullptr) *note = "terminal";
                        return code;
                    }
                }
                if (!found) Bell();
                break;
            }
            default:
                Bell();
                break;
        }
    }
}

// Returns one action per call. Focus, edit text and queued actions belong to the dialog last seen:
// they are reset when the dialog object or its title changes, so a dialog that retitles itself
// starts fresh.
UserAction TerminalFrontEnd::NextAction(const Dialog& dlg) {
    if (current_ != &dlg || currentTitle_ != dlg.Title()) {
        current_ = &dlg;
        currentTitle_ = dlg.Title();
        focus_ = InitialFocus(dlg);
        editId_ = -1;
        pending_.clear();
    }
    // Actions queued by commitThen are handed out first, one per call, without reading a key.
    if (!pending_.empty()) {
        UserAction a = pending_.front();
        pending_.erase(pending_.begin());
        return a;
    }
    // Editing starts from the edit box's stored text whenever the focus lands on an edit box;
    // other controls end editing.
    auto startEdit = [this, &dlg]() {
        const ControlState* c = dlg.Find(focus_);
        if (c != nullptr && c->tmpl.kind == ControlKind::Edit) {
            editId_ = focus_;
            editText_ = c->text;
        } else {
            editId_ = -1;
        }
    };
    // An edit box's new text goes to the dialog before whatever ends the
    // editing, so Enter in the Request User ID box hands the name over.
    auto takeEdit = [this, &dlg]() -> std::optional<UserAction> {
        if (editId_ < 0) return std::nullopt;
        const ControlState* c = dlg.Find(editId_);
        const int id = editId_;
        editId_ = -1;
        if (c == nullptr || c->text == editText_) return std::nullopt;
        UserAction type;
        type.kind = UserAction::Kind::Type;
        type.id = id;
        type.text = editText_;
        return type;
    };
    // When an edit has to be reported, the typed text is returned now and `next` is queued for the
    // following call. Typing "bob" in an edit box and pressing Enter yields a Type action with
    // "bob", then Return.
    auto commitThen = [this, &takeEdit](UserAction next) {
        if (std::optional<UserAction> typed = takeEdit()) {
            pending_.push_back(next);
            return *typed;
        }
        return next;
    };
    auto click = [](int id) {
        UserAction a;
        a.kind = UserAction::Kind::Click;
        a.id = id;
        return a;
    };

    while (true) {
        std::vector<int> order = FocusOrder(dlg);
        // The focused control may have been hidden or disabled by the last action, so the focus is
        // chosen again.
        if (std::find(order.begin(), order.end(), focus_) == order.end()) {
            focus_ = InitialFocus(dlg);
        }
        if (editId_ != focus_) startEdit();
        Draw(RenderDialog(dlg, focus_, editId_, editText_));
        const KeyPress k = ReadKey();
        // The focused control is looked up after the key is read, and a missing control is treated
        // as Static so it gets no button or list handling.
        const ControlState* fc = dlg.Find(focus_);
        const ControlKind fkind = fc != nullptr ? fc->tmpl.kind : ControlKind::Static;
        auto moveFocus = [&](int step) {
            if (order.empty()) return;
            auto it = std::find(order.begin(), order.end(), focus_);
            int idx = it == order.end() ? 0 : static_cast<int>(it - order.begin());
            // Adding the size before the modulo keeps a step back from index 0 in range: with four
            // controls it lands on index 3.
            idx = (idx + step + static_cast<int>(order.size())) % static_cast<int>(order.size());
            focus_ = order[static_cast<std::size_t>(idx)];
        };
        switch (k.key) {
            case Key::Eof: {
                UserAction a;
                a.kind = UserAction::Kind::Escape;
                // scriptOut marks that input ran out, so the caller can stop asking rather than
                // loop on Escape.
                a.scriptOut = true;
                return a;
            }
            case Key::Escape: {
                // Escape drops unfinished edit text without reporting it.
                editId_ = -1;
                UserAction a;
                a.kind = UserAction::Kind::Escape;
                return a;
            }
            case Key::Enter:
                // Enter clicks a focused button; anywhere else it sends Return, which leaves the
                // choice of button to the dialog.
                if (fkind == ControlKind::Button) return commitThen(click(focus_));
                {
                    UserAction a;
                    a.kind = UserAction::Kind::Return;
                    return commitThen(a);
                }
            case Key::Tab:
            case Key::BackTab: {
                // The edit is taken before the focus moves, and the new focus persists, so after
                // the Type action the next call continues on the next control.
                std::optional<UserAction> typed = takeEdit();
                moveFocus(k.key == Key::Tab ? 1 : -1);
                if (typed) return *typed;
                break;
            }
            case Key::Left:
            case Key::Right:
                if (fkind == ControlKind::Button)
                    moveFocus(k.key == Key::Right ? 1 : -1);
                else
                    Bell();
                break;
            case Key::Up:
            case Key::Down:
                if (fkind == ControlKind::ListBox || fkind == ControlKind::ComboBox) {
                    const int rows = static_cast<int>(fc->rows.size());
                    if (rows == 0) {
                        Bell();
                        break;
                    }
                    // Down from no selection picks row 0 and Up from none picks the last row;
                    // movement stops at the ends, so with three rows and row 2 selected, Down
                    // selects row 2 again.
                    int row = fc->selection;
                    if (k.key == Key::Down)
                        row = row < 0 ? 0 : std::min(row + 1, rows - 1);
                    else
                        row = row < 0 ? rows - 1 : std::max(row - 1, 0);
                    UserAction a;
                    a.kind = UserAction::Kind::Select;
                    a.id = focus_;
                    a.row = row;
                    return a;
                }
                moveFocus(k.key == Key::Down ? 1 : -1);
                break;
            case Key::Space:
                if (fkind == ControlKind::Button) return click(focus_);
                if (editId_ >= 0)
                    editText_ += ' ';
                else
                    Bell();
                break;
            case Key::Backspace:
                if (editId_ >= 0 && !editText_.empty())
                    editText_.pop_back();
                else
                    Bell();
                break;
            case Key::Char:
            case Key::Alt: {
                // In an edit box plain letters are typed; only Alt with a letter presses a button
                // there.
                if (k.key == Key::Char && editId_ >= 0) {
                    editText_ += k.ch;
                    break;
                }
                const char want = static_cast<char>(std::tolower(static_cast<unsigned char>(k.ch)));
                int hit = -1;
                for (const ControlState& c : dlg.Controls()) {
                    // The first visible, enabled button in control order whose mnemonic matches is
                    // pressed.
                    if (c.tmpl.kind == ControlKind::Button && Focusable(c) &&
                        Mnemonic(c.text) == want) {
                        hit = c.tmpl.id;
                        break;
                    }
                }
                if (hit < 0) {
                    Bell();
                    break;
                }
                // The focus moves to the pressed button, so a dialog that stays open shows it
                // focused.
                focus_ = hit;
                return commitThen(click(hit));
            }
            default:
                Bell();
                break;
        }
    }
}

void TerminalFrontEnd::ModelessChanged(const Dialog& dlg, const std::string& event) {
    // Events naming hiding or destruction draw nothing, leaving the last screen in place.
    if (event.find("hid") != std::string::npos || event.find("destroy") != std::string::npos)
        return;
    // A modeless dialog only reports progress, so just its visible static texts are drawn, with no
    // buttons and no keys line.
    std::string s = Frame(dlg.Title());
    for (const ControlState& c : dlg.Controls()) {
        if (c.visible && c.tmpl.kind == ControlKind::Static && !c.text.empty()) {
            for (const std::string& line : Wrap(c.text, kWidth - 4))
                s.append("| ").append(line).append("\n");
        }
    }
    s += Bottom();
    Draw(s);
}

}  // namespace qmx::platform
