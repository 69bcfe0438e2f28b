// Terminal front end: boxes and dialogs drawn as text, answered with keys.
#include "ui/ui_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "common/host_file.h"
#include "common/text.h"

namespace qmx::platform {

namespace {

using KeyPress = TerminalFrontEnd::KeyPress;
using Key = TerminalFrontEnd::Key;

// Wider boxes than this are hard to read; narrower ones leave no room.
constexpr std::size_t kMaxWidth = 100;
constexpr std::size_t kMinWidth = 24;
constexpr std::size_t kDefaultWidth = 80;  // when the output is no terminal
constexpr const char* kClear = "\x1b[H\x1b[2J";
// The alternate screen with the cursor hidden, and back.
constexpr std::string_view kScreenOn = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kScreenOff = "\x1b[?25h\x1b[?1049l";
// The bytes of one key arrive together; a pause ends a lone Escape.
constexpr int kSequenceWaitMs = 60;
constexpr std::size_t kMaxSequence = 64;

// ReadByte's answers besides a byte.
constexpr int kEnd = -1;
constexpr int kTimeout = -2;
constexpr int kWake = -3;

// Joins the pieces into one string. Used in place of chains of "+" on
// temporaries, which gcc 12 misreads at -O3 (a false restrict warning).
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

// ------------------------------------------------------------------- text

bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `text` as it may go to the terminal: every control character (C0, DEL,
// C1) and every byte that is not part of a well-formed UTF-8 character
// becomes "?", so that nothing read from the machine (a release name, a
// registry value) can send the terminal a command. Tabs become blanks,
// carriage returns go.
std::string Printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = text::Utf8CharLength(text.substr(i));
        const auto lead = static_cast<unsigned char>(text[i]);
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        if (lead == '\t')
            out += ' ';
        else if (lead != '\r')
            out.append(text::IsControlCharacter(text.substr(i), n) ? "?" : text.substr(i, n));
        i += n;
    }
    return out;
}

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

// Drops the last character of UTF-8 text.
void DropLastChar(std::string& s) {
    std::size_t at = s.size();
    while (at > 0 && s.size() - at < 3 && IsContinuation(s[at - 1])) --at;
    s.erase(at > 0 ? at - 1 : 0);
}

// Splits at line breaks and wraps long lines at blanks (or inside a word
// longer than a line), keeping the blanks inside a line as they are.
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    for (const std::string& raw : text::Split(text, '\n')) {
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

// ----------------------------------------------------------------- layout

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

// The mnemonic letter of a button text, lower case; 0 when it has none.
char Mnemonic(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '&') {
            if (text[i + 1] == '&') {
                ++i;
                continue;
            }
            return text::AsciiLower(text[i + 1]);
        }
    }
    return 0;
}

// The lower-case letter a key press stands for; 0 for anything else.
char Letter(const KeyPress& k) {
    if (k.text.size() != 1) return 0;
    return text::AsciiLower(k.text[0]);
}

std::string ButtonLabel(const std::string& text, bool enabled, bool isDefault, bool focused) {
    const std::string shown = ShowMnemonic(text);
    const char* edge = enabled ? " " : "-";
    return Cat(
        {focused ? "*" : " ", isDefault ? "<" : "[", edge, shown, edge, isDefault ? ">" : "]"});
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

// Where the focus goes when a dialog appears: the one the dialog set, else
// its first edit, list or combo box, else its default button, else the
// first control that can take it.
int InitialFocus(const Dialog& dlg) {
    const std::vector<int> order = FocusOrder(dlg);
    if (order.empty()) return -1;
    if (std::find(order.begin(), order.end(), dlg.Focus()) != order.end()) return dlg.Focus();
    for (const ControlState& c : dlg.Controls()) {
        if (Focusable(c) && c.tmpl.kind != ControlKind::Button) return c.tmpl.id;
    }
    for (const ControlState& c : dlg.Controls()) {
        if (Focusable(c) && c.tmpl.isDefault) return c.tmpl.id;
    }
    return order.front();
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

// ------------------------------------------------------------------- keys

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
    if (text::Utf8CharLength(s) != s.size() || Printable(s) != s) return {};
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

// ------------------------------------------------------- the terminal, up

// What the signal handlers need to give the terminal back. Signals belong
// to the process, so this is one for all the front ends of this library;
// it is written only while the handlers are not installed.
struct TerminalState {
    int depth = 0;  // front ends of this library with something up
    int fd = -1;
    termios saved{};
    termios raw{};
    bool alternate = false;  // we switched to the alternate screen
    int wake[2] = {-1, -1};  // self-pipe: a byte when the screen must be redrawn
    volatile sig_atomic_t up = 0;
};
TerminalState g_term;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];
struct sigaction g_ours;

std::size_t SignalIndex(int sig) {
    std::size_t i = 0;
    while (i + 1 < kSignalCount && kSignals[i] != sig) ++i;
    return i;
}

// The signals that end or stop the process by default; when the process
// ignores one, it keeps ignoring it.
bool EndsOrStops(int sig) {
    return sig != SIGCONT && sig != SIGWINCH;
}

bool IsIgnored(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_IGN;
}
bool IsDefault(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_DFL;
}

// The terminal mode while something is up: keys one by one, no echo, no
// signals from keys (Ctrl-C, Ctrl-Z, Ctrl-\ arrive as bytes), no flow
// control; output is processed as usual.
termios RawMode(const termios& t) {
    termios r = t;
    r.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    r.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP | INLCR | IGNCR);
    r.c_cc[VMIN] = 1;
    r.c_cc[VTIME] = 0;
    return r;
}

bool IsRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// Async-signal-safe from here to the handler's end.
void WriteAll(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Wake() {
    if (g_term.wake[1] >= 0) (void)!::write(g_term.wake[1], "w", 1);
}

// The terminal as it was before anything came up.
void GiveBack() {
    if (!g_term.up) return;
    ::tcsetattr(g_term.fd, TCSANOW, &g_term.saved);
    if (g_term.alternate) WriteAll(g_term.fd, kScreenOff);
}

// Raw mode and the alternate screen again, unless the process is in the
// background (then at the next continue) or it has them already.
void TakeAgain() {
    if (!g_term.up || ::tcgetpgrp(g_term.fd) != ::getpgrp()) return;
    termios now{};
    if (::tcgetattr(g_term.fd, &now) == 0 && IsRaw(now)) return;
    ::tcsetattr(g_term.fd, TCSANOW, &g_term.raw);
    if (g_term.alternate) WriteAll(g_term.fd, kScreenOn);
}

bool StillOurs(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
           now.sa_sigaction == g_ours.sa_sigaction;
}

// Stops the process with `stop` at its default action, the terminal given
// back already. Meanwhile the signals that end a process are let through
// at the dispositions they had before ours: a stopped process runs no
// handler until it is continued, and a plain SIGTERM or SIGHUP must still
// end it. Ours are back when it goes on.
void StopHere(int stop) {
    constexpr int kEnding[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    struct sigaction mine[std::size(kEnding)] = {};
    sigset_t open;
    sigemptyset(&open);
    sigaddset(&open, stop);
    for (std::size_t i = 0; i < std::size(kEnding); ++i) {
        const std::size_t at = SignalIndex(kEnding[i]);
        if (g_installed[at]) ::sigaction(kEnding[i], &g_previous[at], &mine[i]);
        sigaddset(&open, kEnding[i]);
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    struct sigaction stopMine {};
    ::sigaction(stop, &byDefault, &stopMine);
    sigset_t before;
    ::sigprocmask(SIG_UNBLOCK, &open, &before);
    ::raise(stop);  // stopped here until continued
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(stop, &stopMine, nullptr);
    for (std::size_t i = 0; i < std::size(kEnding); ++i) {
        if (g_installed[SignalIndex(kEnding[i])]) ::sigaction(kEnding[i], &mine[i], nullptr);
    }
}

void OnSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const struct sigaction& previous = g_previous[SignalIndex(sig)];
    const auto callPrevious = [&]() {
        if ((previous.sa_flags & SA_SIGINFO) != 0)
            previous.sa_sigaction(sig, info, context);
        else
            previous.sa_handler(sig);
    };
    if (!EndsOrStops(sig)) {
        if (sig == SIGCONT) TakeAgain();
        Wake();
        if (!IsDefault(previous) && !IsIgnored(previous)) callPrevious();
    } else if (!IsDefault(previous)) {
        // Someone else's handler (another library's front end, the host's):
        // it sees the terminal as it was. If the process goes on, so do we.
        GiveBack();
        callPrevious();
        if (StillOurs(sig)) {
            TakeAgain();
            Wake();
        }
    } else if (sig == SIGTSTP) {
        GiveBack();
        StopHere(SIGTSTP);
        TakeAgain();
        Wake();
    } else {
        // The end: the terminal as it was, then the default action, which
        // takes place as soon as this handler returns.
        GiveBack();
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(sig, &byDefault, nullptr);
        ::raise(sig);
    }
    errno = savedErrno;
}

sigset_t OurSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

// The terminal and the handlers as they were.
void Release() {
    if (!g_term.up) return;
    // SIGTTOU too: giving the terminal back from the background must not
    // stop the process while the signals that would end it are held.
    sigset_t ours = OurSignals();
    sigaddset(&ours, SIGTTOU);
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &ours, &old);
    GiveBack();
    g_term.up = 0;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    // Signals that came meanwhile go to the handlers they were meant for.
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void ReleaseTerminal() {
    if (g_term.depth > 0 && --g_term.depth == 0) Release();
}

// exit() while something is up (a library giving up, a handler of the
// host's) gives the terminal back too.
void ReleaseAtExit() {
    g_term.depth = 0;
    Release();
}

// Raw mode, the alternate screen and the handlers, for the first front end
// of this library that puts something up. A terminal that is raw already
// belongs to another library's front end, which keeps the screen.
void TakeTerminal(int fd) {
    if (g_term.depth++ > 0 || ::isatty(fd) == 0) return;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return;
    // Setting the modes it has is a change of the terminal all the same: a
    // process in the background is stopped here (SIGTTOU) until it is
    // brought to the foreground, while nothing of ours is installed yet, so
    // that SIGTERM or SIGHUP meanwhile end it as any other.
    ::tcsetattr(fd, TCSANOW, &saved);
    static const bool atExit = std::atexit(ReleaseAtExit) == 0;
    (void)atExit;
    const sigset_t ours = OurSignals();
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &ours, &old);
    if (g_term.wake[0] < 0 && ::pipe2(g_term.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_term.wake[0] = g_term.wake[1] = -1;
    }
    g_term.fd = fd;
    g_term.saved = saved;
    g_term.raw = RawMode(saved);
    g_term.alternate = !IsRaw(saved);
    g_ours = {};
    g_ours.sa_sigaction = OnSignal;
    g_ours.sa_flags = SA_SIGINFO | SA_RESTART;
    g_ours.sa_mask = ours;
    // Giving the terminal back from the background must not stop us.
    sigaddset(&g_ours.sa_mask, SIGTTOU);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        g_installed[i] = ::sigaction(kSignals[i], &g_ours, &g_previous[i]) == 0;
        if (g_installed[i] && EndsOrStops(kSignals[i]) && IsIgnored(g_previous[i])) {
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
            g_installed[i] = false;
        }
    }
    g_term.up = 1;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    // With the handlers in place and the signals let through: sent to the
    // background meanwhile, the process stops here again, and SIGTERM and
    // SIGHUP (with the continue that a shell's kill sends a stopped job)
    // still end it.
    ::tcsetattr(fd, TCSANOW, &g_term.raw);
    if (g_term.alternate) WriteAll(fd, kScreenOn);
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(int inFd, int outFd) : in_(inFd), out_(outFd) {}

TerminalFrontEnd::~TerminalFrontEnd() {
    ScreenDown();
    if (ownFds_ && in_ >= 0) ::close(in_);
}

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::OpenControllingTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        auto fe = std::make_unique<TerminalFrontEnd>(-1, -1);
        fe->cannotShow_ = Cat({"no terminal (/dev/tty: ", std::strerror(errno), ")"});
        return fe;
    }
    auto fe = std::make_unique<TerminalFrontEnd>(fd, fd);
    fe->ownFds_ = true;
    return fe;
}

void TerminalFrontEnd::ScreenUp() {
    onScreen_ = nullptr;
    if (up_ || in_ < 0) return;
    up_ = true;
    TakeTerminal(in_);
}

void TerminalFrontEnd::ScreenDown() {
    onScreen_ = nullptr;
    if (!up_) return;
    up_ = false;
    ReleaseTerminal();
}

void TerminalFrontEnd::ScreenSize(std::size_t* columns, std::size_t* rows) const {
    winsize ws{};
    if (out_ < 0 || ::ioctl(out_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) {
        ws.ws_col = kDefaultWidth;
        ws.ws_row = 0;
    }
    *columns = std::min<std::size_t>(ws.ws_col, kMaxWidth);
    // The cursor rests on the line after the last one drawn.
    *rows = ws.ws_row > 1 ? ws.ws_row - 1u : 0;
}

namespace {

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

void TerminalFrontEnd::Working(const std::string& what) {
    onScreen_ = nullptr;
    std::size_t columns = 0, rows = 0;
    ScreenSize(&columns, &rows);
    Draw(RenderWorking(waitTitle_, waitText_, what, columns));
}

void TerminalFrontEnd::DiscardTypedAhead() {
    pushed_ = -1;
    if (in_ >= 0 && ::isatty(in_) == 1) ::tcflush(in_, TCIFLUSH);
}

void TerminalFrontEnd::Draw(const std::string& screen) {
    if (out_ < 0) return;
    WriteAll(out_, Cat({kClear, screen}));
}

void TerminalFrontEnd::Bell() {
    if (out_ >= 0) WriteAll(out_, "\a");
}

void TerminalFrontEnd::Suspend() {
    // Ctrl-Z stops the whole foreground job, as the terminal would.
    if (g_term.up && g_installed[SignalIndex(SIGTSTP)])
        ::kill(0, SIGTSTP);
    else
        Bell();
}

int TerminalFrontEnd::ReadByte(int timeoutMs, bool wake) {
    if (pushed_ >= 0) return std::exchange(pushed_, -1);
    if (in_ < 0) return kEnd;
    // Sent to the background ("bg"), the process waits to be brought back
    // before it reads, stopped as the terminal would stop it, but so that
    // a plain SIGTERM or SIGHUP ends it meanwhile.
    // (The terminal was given back when it stopped for "bg".)
    if (g_term.up && in_ == g_term.fd && ::tcgetpgrp(in_) != ::getpgrp()) {
        StopHere(SIGTTIN);
        TakeAgain();
    }
    while (true) {
        pollfd p[2] = {{in_, POLLIN, 0}, {g_term.wake[0], POLLIN, 0}};
        const nfds_t count = wake && g_term.wake[0] >= 0 ? 2 : 1;
        const int r = ::poll(p, count, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return kEnd;
        }
        if (r == 0) return kTimeout;
        if (count == 2 && (p[1].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(g_term.wake[0], drain, sizeof drain) > 0) {
            }
            return kWake;
        }
        unsigned char c = 0;
        const ssize_t n = ::read(in_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return kEnd;
        return c;
    }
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

// What each key asks for, on a box and on a dialog alike: one table, so
// that the two screens cannot come to differ on what a key means. Each
// screen decides what the intent does with what it shows.
enum class TerminalFrontEnd::Intent {
    End,        // input ended
    Press,      // Enter: the focused button (a dialog elsewhere: Return)
    Blank,      // Space: the focused button (in an edit box: a blank)
    Cancel,     // Escape, Ctrl-C
    Focus,      // Tab, Shift-Tab: the focus, wherever it is
    Across,     // Right, Left: the focus along buttons
    Along,      // Down, Up: the rows of a list, else the focus
    Letter,     // a character: typed in an edit box, else a button's letter
    AltLetter,  // Alt+character: a button's letter
    Erase,      // Backspace
    Suspend,    // Ctrl-Z
    Redraw,     // Ctrl-L, a resize, a continue
    None,       // anything else
};

TerminalFrontEnd::KeyMeaning TerminalFrontEnd::MeaningOf(Key key) {
    static constexpr std::pair<Key, KeyMeaning> kKeys[] = {
        {Key::Eof, {Intent::End}},         {Key::Enter, {Intent::Press}},
        {Key::Space, {Intent::Blank}},     {Key::Escape, {Intent::Cancel}},
        {Key::Tab, {Intent::Focus, 1}},    {Key::BackTab, {Intent::Focus, -1}},
        {Key::Right, {Intent::Across, 1}}, {Key::Left, {Intent::Across, -1}},
        {Key::Down, {Intent::Along, 1}},   {Key::Up, {Intent::Along, -1}},
        {Key::Char, {Intent::Letter}},     {Key::Alt, {Intent::AltLetter}},
        {Key::Backspace, {Intent::Erase}}, {Key::Suspend, {Intent::Suspend}},
        {Key::Redraw, {Intent::Redraw}},
    };
    for (const auto& [k, meaning] : kKeys) {
        if (k == key) return meaning;
    }
    return {Intent::None};
}

void TerminalFrontEnd::NoAnswer(Intent intent) {
    if (intent == Intent::Suspend)
        Suspend();
    else if (intent != Intent::Redraw)
        Bell();  // the next drawing is the redraw
}

int TerminalFrontEnd::AnswerBox(const MessageBoxView& box, std::string* note) {
    // Only keys pressed once the box is on screen answer it.
    DiscardTypedAhead();
    onScreen_ = nullptr;
    int focus = 0;
    const std::vector<int> buttons = BoxButtons(box.style, &focus);
    const int def = focus;
    while (true) {
        std::size_t columns = 0, rows = 0;
        ScreenSize(&columns, &rows);
        Draw(RenderBox(box, buttons, focus, columns));
        if (const std::optional<int> answer = BoxKey(buttons, def, ReadKey(), &focus, note))
            return *answer;
    }
}

std::optional<int> TerminalFrontEnd::BoxKey(const std::vector<int>& buttons, int defaultIndex,
                                            const KeyPress& k, int* focus, std::string* note) {
    const auto answer = [note](const char* how, int code) {
        if (note != nullptr) *note = how;
        return code;
    };
    const int count = static_cast<int>(buttons.size());
    const KeyMeaning meaning = MeaningOf(k.key);
    switch (meaning.intent) {
        case Intent::End:
            return answer("default: terminal input ended",
                          buttons[static_cast<std::size_t>(defaultIndex)]);
        case Intent::Press:
        case Intent::Blank:
            return answer("terminal", buttons[static_cast<std::size_t>(*focus)]);
        case Intent::Cancel:
            // As on Windows: Escape means Cancel, and answers a box with
            // only an OK button; a Yes/No question needs an answer.
            if (std::find(buttons.begin(), buttons.end(), kIdCancel) != buttons.end())
                return answer("terminal", kIdCancel);
            if (count == 1) return answer("terminal", buttons[0]);
            Bell();
            return std::nullopt;
        case Intent::Focus:
        case Intent::Across:
        case Intent::Along:
            *focus = (*focus + meaning.step + count) % count;
            return std::nullopt;
        case Intent::Letter:
        case Intent::AltLetter: {
            const char want = Letter(k);
            const auto hit = std::find_if(buttons.begin(), buttons.end(), [want](int code) {
                return want != 0 && Mnemonic(BoxButtonText(code)) == want;
            });
            if (hit != buttons.end()) return answer("terminal", *hit);
            Bell();
            return std::nullopt;
        }
        default:
            NoAnswer(meaning.intent);
            return std::nullopt;
    }
}

namespace {

UserAction Action(UserAction::Kind kind, int id = -1) {
    UserAction a;
    a.kind = kind;
    a.id = id;
    return a;
}

}  // namespace

UserAction TerminalFrontEnd::NextAction(const Dialog& dlg) {
    FollowDialog(dlg);
    if (!pending_.empty()) {
        UserAction a = pending_.front();
        pending_.erase(pending_.begin());
        return a;
    }
    while (true) {
        ShowDialog(dlg);
        const KeyPress k = ReadKey();
        if (std::optional<UserAction> a = DialogKey(dlg, k)) return *a;
    }
}

// Focus, edit text and actions still to hand over belong to one dialog; a
// new title at the same address is another dialog.
void TerminalFrontEnd::FollowDialog(const Dialog& dlg) {
    if (current_ == &dlg && currentTitle_ == dlg.Title()) return;
    current_ = &dlg;
    currentTitle_ = dlg.Title();
    focus_ = InitialFocus(dlg);
    editId_ = -1;
    pending_.clear();
}

void TerminalFrontEnd::ShowDialog(const Dialog& dlg) {
    const std::vector<int> order = FocusOrder(dlg);
    if (std::find(order.begin(), order.end(), focus_) == order.end()) focus_ = InitialFocus(dlg);
    if (editId_ != focus_) StartEdit(dlg);
    if (onScreen_ != &dlg) {
        // The dialog comes (back) on screen: what was typed while
        // something else showed is not meant for it.
        DiscardTypedAhead();
        onScreen_ = &dlg;
    }
    std::size_t columns = 0, rows = 0;
    ScreenSize(&columns, &rows);
    Draw(RenderDialog(dlg, focus_, columns, editId_, editText_, rows));
}

std::optional<UserAction> TerminalFrontEnd::DialogKey(const Dialog& dlg, const KeyPress& k) {
    using Kind = UserAction::Kind;
    const ControlState* fc = dlg.Find(focus_);
    const bool onButton = fc != nullptr && fc->tmpl.kind == ControlKind::Button;
    const KeyMeaning meaning = MeaningOf(k.key);
    switch (meaning.intent) {
        case Intent::End: {
            UserAction a = Action(Kind::Escape);
            a.scriptOut = true;
            return a;
        }
        case Intent::Cancel:
            editId_ = -1;
            return Action(Kind::Escape);
        case Intent::Press:
            return CommitThen(dlg, onButton ? Action(Kind::Click, focus_) : Action(Kind::Return));
        case Intent::Focus: {
            std::optional<UserAction> typed = TakeEdit(dlg);
            MoveFocus(dlg, meaning.step);
            return typed;
        }
        case Intent::Across:
            if (onButton)
                MoveFocus(dlg, meaning.step);
            else
                Bell();
            return std::nullopt;
        case Intent::Along:
            return StepRow(dlg, fc, meaning.step);
        case Intent::Blank:
            if (onButton) return Action(Kind::Click, focus_);
            if (editId_ >= 0)
                editText_ += ' ';
            else
                Bell();
            return std::nullopt;
        case Intent::Erase:
            if (editId_ >= 0 && !editText_.empty())
                DropLastChar(editText_);
            else
                Bell();
            return std::nullopt;
        case Intent::Letter:
            if (editId_ < 0) return PressMnemonic(dlg, k);
            editText_ += k.text;
            return std::nullopt;
        case Intent::AltLetter:
            return PressMnemonic(dlg, k);
        default:
            NoAnswer(meaning.intent);
            return std::nullopt;
    }
}

void TerminalFrontEnd::MoveFocus(const Dialog& dlg, int step) {
    const std::vector<int> order = FocusOrder(dlg);
    if (order.empty()) return;
    const auto it = std::find(order.begin(), order.end(), focus_);
    const int count = static_cast<int>(order.size());
    int idx = it == order.end() ? 0 : static_cast<int>(it - order.begin());
    idx = (idx + step + count) % count;
    focus_ = order[static_cast<std::size_t>(idx)];
}

void TerminalFrontEnd::StartEdit(const Dialog& dlg) {
    const ControlState* c = dlg.Find(focus_);
    if (c != nullptr && c->tmpl.kind == ControlKind::Edit) {
        editId_ = focus_;
        editText_ = c->text;
    } else {
        editId_ = -1;
    }
}

// An edit box's new text goes to the dialog before whatever ends the
// editing, so Enter in the Request User ID box hands the name over.
std::optional<UserAction> TerminalFrontEnd::TakeEdit(const Dialog& dlg) {
    if (editId_ < 0) return std::nullopt;
    const ControlState* c = dlg.Find(editId_);
    const int id = editId_;
    editId_ = -1;
    if (c == nullptr || c->text == editText_) return std::nullopt;
    UserAction type = Action(UserAction::Kind::Type, id);
    type.text = editText_;
    return type;
}

UserAction TerminalFrontEnd::CommitThen(const Dialog& dlg, UserAction next) {
    if (std::optional<UserAction> typed = TakeEdit(dlg)) {
        pending_.push_back(next);
        return *typed;
    }
    return next;
}

std::optional<UserAction> TerminalFrontEnd::StepRow(const Dialog& dlg, const ControlState* focused,
                                                    int step) {
    const ControlKind kind = focused != nullptr ? focused->tmpl.kind : ControlKind::Static;
    if (kind != ControlKind::ListBox && kind != ControlKind::ComboBox) {
        MoveFocus(dlg, step);
        return std::nullopt;
    }
    const int rows = static_cast<int>(focused->rows.size());
    if (rows == 0) {
        Bell();
        return std::nullopt;
    }
    int row = focused->selection;
    if (step > 0)
        row = row < 0 ? 0 : std::min(row + 1, rows - 1);
    else
        row = row < 0 ? rows - 1 : std::max(row - 1, 0);
    UserAction a = Action(UserAction::Kind::Select, focus_);
    a.row = row;
    return a;
}

std::optional<UserAction> TerminalFrontEnd::PressMnemonic(const Dialog& dlg, const KeyPress& k) {
    const char want = Letter(k);
    for (const ControlState& c : dlg.Controls()) {
        if (want != 0 && c.tmpl.kind == ControlKind::Button && Focusable(c) &&
            Mnemonic(c.text) == want) {
            focus_ = c.tmpl.id;
            return CommitThen(dlg, Action(UserAction::Kind::Click, c.tmpl.id));
        }
    }
    Bell();
    return std::nullopt;
}

void TerminalFrontEnd::ModelessChanged(const Dialog& dlg, const std::string& event) {
    onScreen_ = nullptr;
    if (event.find("hid") != std::string::npos || event.find("destroy") != std::string::npos) {
        waitTitle_.clear();
        waitText_.clear();
        return;
    }
    // Kept for the working screen, which shows it while a program runs.
    waitTitle_ = dlg.Title();
    waitText_.clear();
    for (const ControlState& c : dlg.Controls()) {
        if (c.visible && c.tmpl.kind == ControlKind::Static && !c.text.empty())
            waitText_.append(waitText_.empty() ? "" : "\n").append(c.text);
    }
    std::size_t columns = 0, rows = 0;
    ScreenSize(&columns, &rows);
    Window w(waitTitle_, columns);
    if (!waitText_.empty()) w.Paragraph(waitText_);
    Draw(w.Close({}));
}

}  // namespace qmx::platform
