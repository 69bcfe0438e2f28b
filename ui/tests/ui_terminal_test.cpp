// The terminal front end, used as a person would: a child process runs a
// dialog and a message box on a pseudo-terminal, and the test reads the
// screen and types keys.
#include "ui/ui_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "ui/ui.h"

namespace {

using namespace qmx::platform;

constexpr const char* kClear = "\x1b[H\x1b[2J";

// A dialog with a list, an edit box and buttons: Delete is enabled only
// while a row is selected and asks a Yes/No question; OK reads the edit box.
class PickController : public DialogController {
  public:
    bool OnInit(Dialog& dlg) override {
        dlg.SetText(1026, "Pick a release, then press Delete.");
        for (const char* r : {"8.1A", "9.0", "9.1"}) dlg.AddRow(1011, r);
        dlg.Enable(1009, false);
        dlg.Show(1007, false);
        return true;
    }
    void OnOk(Dialog& dlg) override {
        text = dlg.GetText(1039);
        dlg.EndDialog(kIdOk);
    }
    void OnCommand(Dialog& dlg, int id, Notify what) override {
        if (id == 1011 && what == Notify::SelectionChanged) {
            row = dlg.Selection(1011);
            dlg.Enable(1009, row >= 0);
        } else if (id == 1009) {
            answer = dlg.Ui().MessageBox(&dlg, "Really remove " + dlg.RowText(1011, row) + "?",
                                         "Confirm", kMbYesNo | kMbIconQuestion);
        }
    }
    int row = -1;
    int answer = 0;
    std::string text;
};

DialogTemplate PickTemplate() {
    DialogTemplate t;
    t.id = 900;
    t.title = "Pick";
    auto add = [&t](int id, ControlKind kind, const char* text, bool isDefault = false) {
        ControlTemplate c;
        c.id = id;
        c.kind = kind;
        c.text = text;
        c.isDefault = isDefault;
        t.controls.push_back(c);
    };
    add(-1, ControlKind::Bitmap, "");
    add(1026, ControlKind::Static, "");
    add(1011, ControlKind::ListBox, "");
    add(1039, ControlKind::Edit, "");
    add(1009, ControlKind::Button, "&Delete");
    add(1007, ControlKind::Button, "< &Back");
    add(1, ControlKind::Button, "&OK", true);
    add(2, ControlKind::Button, "Cancel");
    return t;
}

// Runs in the child, on the pseudo-terminal: the dialog, then a box that
// only has OK, then the same dialog again to be escaped.
[[noreturn]] void ChildMain() {
    UserInterface ui;
    ui.SetFrontEnd(std::make_unique<TerminalFrontEnd>(0, 1));
    PickController first;
    const int code = ui.DoModal(PickTemplate(), first);
    const int ok = ui.MessageBox(nullptr, "All done", "Notice", kMbOk | kMbIconInformation);
    PickController second;
    const int escaped = ui.DoModal(PickTemplate(), second);
    std::printf("\r\nRESULT code=%d row=%d answer=%d text=%s ok=%d escaped=%d END\r\n", code,
                first.row, first.answer, first.text.c_str(), ok, escaped);
    std::fflush(stdout);
    _exit(0);
}

class Terminal {
  public:
    explicit Terminal(void (*child)() = ChildMain, unsigned short columns = 100) {
        winsize ws{};
        ws.ws_row = 40;
        ws.ws_col = columns;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            child();
            _exit(0);
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return pid_ > 0; }

    // The screen as last drawn: everything after the last clearing sequence.
    std::string Screen() const {
        const std::size_t at = all_.rfind(kClear);
        return at == std::string::npos ? all_ : all_.substr(at + std::strlen(kClear));
    }
    // Reads until the current screen holds `needle`; gives up after a while
    // so that a broken front end fails the test instead of hanging it.
    // Once the needle shows, the rest of that drawing is read too (until the
    // terminal is quiet for a moment), so what a test then looks for beside
    // the needle is not missed because the drawing was caught half done.
    bool WaitFor(const std::string& needle) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Screen().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (ReadSome(100) < 0) return Screen().find(needle) != std::string::npos;
        }
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < settled && ReadSome(50) > 0) {
        }
        return true;
    }
    // Reads what the terminal writes within `ms`: 1 when it wrote, 0 when it
    // was quiet, -1 when it is closed.
    int ReadSome(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return 0;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return -1;
        all_.append(buf, static_cast<std::size_t>(n));
        return 1;
    }
    // Types keys; the screen they lead to is awaited with WaitFor.
    void Keys(const std::string& keys) {
        all_ += kClear;  // forget the old screen: only a redraw counts
        ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(master_, keys.data(), keys.size()));
    }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string all_;
};

TEST(TerminalFrontEnd, APersonDrivesADialogWithKeys) {
    Terminal term;
    ASSERT_TRUE(term.Started());
    ASSERT_TRUE(term.WaitFor("Keys:")) << term.Screen();
    std::string screen = term.Screen();
    EXPECT_NE(std::string::npos, screen.find("+-- Pick ")) << screen;
    EXPECT_NE(std::string::npos, screen.find("Pick a release, then press Delete.")) << screen;
    EXPECT_NE(std::string::npos, screen.find("*List:")) << screen;  // the list has the focus
    EXPECT_NE(std::string::npos, screen.find("     8.1A")) << screen;
    EXPECT_NE(std::string::npos, screen.find(" [-_Delete-] ")) << screen;  // disabled
    EXPECT_NE(std::string::npos, screen.find(" < _OK > ")) << screen;      // default button
    EXPECT_EQ(std::string::npos, screen.find("Back")) << screen;           // hidden

    term.Keys("\x1b[B");  // Down: first row
    ASSERT_TRUE(term.WaitFor("   > 8.1A")) << term.Screen();
    term.Keys("\x1b[B");  // Down: second row, Delete now enabled
    ASSERT_TRUE(term.WaitFor("   > 9.0")) << term.Screen();
    EXPECT_NE(std::string::npos, term.Screen().find(" [ _Delete ] ")) << term.Screen();
    // Shift-Left is a Left (nothing, on a list), not "2" and a "D" that
    // would press Delete; then Down and Up move the selection as usual.
    term.Keys("\x1b[1;2D\x1b[B");
    ASSERT_TRUE(term.WaitFor("   > 9.1")) << term.Screen();
    EXPECT_EQ(std::string::npos, term.Screen().find("Really")) << term.Screen();
    term.Keys("\x1bOA");  // Up, as the application keypad sends it
    ASSERT_TRUE(term.WaitFor("   > 9.0")) << term.Screen();

    term.Keys("d");  // the button's letter
    ASSERT_TRUE(term.WaitFor("Really remove 9.0?")) << term.Screen();
    screen = term.Screen();
    EXPECT_NE(std::string::npos, screen.find("+-- Confirm ")) << screen;
    EXPECT_NE(std::string::npos, screen.find("[?] Really")) << screen;
    EXPECT_NE(std::string::npos, screen.find("*[ _Yes ]  [ _No ]")) << screen;
    term.Keys("\x1b");    // Escape cannot answer a Yes/No question
    term.Keys("\x1b[C");  // Right: No
    ASSERT_TRUE(term.WaitFor(" [ _Yes ] *[ _No ]")) << term.Screen();
    term.Keys("\r");

    ASSERT_TRUE(term.WaitFor("+-- Pick ")) << term.Screen();
    // The focus stayed on Delete, as it does after a click; back to the edit box.
    ASSERT_NE(std::string::npos, term.Screen().find("*[ _Delete ]")) << term.Screen();
    term.Keys("\x1b[Z");
    ASSERT_TRUE(term.WaitFor("*Entry: [_]")) << term.Screen();
    // Letters outside ASCII are typed and shown; Backspace takes back a
    // whole character.
    term.Keys("j\xc3\xbc\x7fsmith\xc3\xb6");
    ASSERT_TRUE(term.WaitFor("*Entry: [jsmith\xc3\xb6_]")) << term.Screen();
    term.Keys("\x7f");
    ASSERT_TRUE(term.WaitFor("*Entry: [jsmith_]")) << term.Screen();
    term.Keys("\r");  // Return: the default button, with the name handed over

    ASSERT_TRUE(term.WaitFor("All done")) << term.Screen();
    EXPECT_NE(std::string::npos, term.Screen().find("[i] All done")) << term.Screen();
    term.Keys("\x1b");  // a box with only OK takes Escape

    ASSERT_TRUE(term.WaitFor("+-- Pick ")) << term.Screen();
    term.Keys("\x03");  // Ctrl-C: Escape, not the end of the program
    ASSERT_TRUE(term.WaitFor("END")) << term.Screen();
    EXPECT_NE(std::string::npos,
              term.Screen().find("RESULT code=1 row=1 answer=7 text=jsmith ok=1 escaped=2 END"))
        << term.Screen();
}

TEST(TerminalFrontEnd, BoxButtonsFollowTheStyle) {
    struct Case {
        Dword style;
        std::vector<int> buttons;
        int defaultIndex;
    };
    const Case cases[] = {
        {kMbOk | kMbIconStop, {kIdOk}, 0},
        {kMbYesNo, {kIdYes, kIdNo}, 0},
        {kMbYesNo | 0x100, {kIdYes, kIdNo}, 1},  // second button the default
        {kMbYesNoCancel | 0x200, {kIdYes, kIdNo, kIdCancel}, 2},
        {kMbOkCancel | 0x200, {kIdOk, kIdCancel}, 0},  // no third button: the first
        {kMbAbortRetryIgnore, {kIdAbort, kIdRetry, kIdIgnore}, 0},
    };
    for (const Case& c : cases) {
        int def = -1;
        EXPECT_EQ(c.buttons, TerminalFrontEnd::BoxButtons(c.style, &def)) << c.style;
        EXPECT_EQ(c.defaultIndex, def) << c.style;
    }
}

}  // namespace

namespace {

// Refuses every way out but its own button: only the user interface's
// out-of-input rule can close it.
class StubbornController : public qmx::platform::DialogController {
  public:
    void OnCancel(qmx::platform::Dialog&) override { ++cancels; }
    int cancels = 0;
};

TEST(TerminalFrontEnd, EndOfInputClosesDialogsAndTakesBoxDefaults) {
    using namespace qmx::platform;
    int in[2];
    ASSERT_EQ(0, pipe(in));
    close(in[1]);  // the person is gone before the first key
    FILE* sink = std::tmpfile();
    ASSERT_NE(nullptr, sink);
    UserInterface ui;
    ui.SetFrontEnd(std::make_unique<TerminalFrontEnd>(in[0], fileno(sink)));
    StubbornController stubborn;
    EXPECT_EQ(kIdCancel, ui.DoModal(PickTemplate(), stubborn));
    EXPECT_EQ(1, stubborn.cancels);
    EXPECT_EQ(kIdNo, ui.MessageBox(nullptr, "Stop the servers?", "Question", kMbYesNo | 0x100));
    EXPECT_EQ(kIdOk, ui.MessageBox(nullptr, "Done", "Notice", kMbOk));
    close(in[0]);
    std::fclose(sink);
}

}  // namespace

namespace {

using namespace qmx::platform;
using Key = TerminalFrontEnd::Key;

std::string KeyNames(const std::vector<TerminalFrontEnd::KeyPress>& keys) {
    static const char* const kNames[] = {
        "Char",  "Alt",    "Enter",    "Escape", "Tab",       "BackTab", "Up",     "Down", "Left",
        "Right", "PageUp", "PageDown", "Space",  "Backspace", "Suspend", "Redraw", "Eof",  "Other"};
    std::string out;
    for (const auto& k : keys) {
        if (!out.empty()) out += ' ';
        out += kNames[static_cast<int>(k.key)];
        if (!k.text.empty() && k.key != Key::Space) out += "(" + k.text + ")";
    }
    return out;
}

TEST(TerminalFrontEnd, KeySequencesAreReadWhole) {
    const struct {
        const char* bytes;
        const char* keys;
    } cases[] = {
        {"\x1b[D\x1b[1;2D\x1b[1;5A", "Left Left Up"},  // with modifiers
        {"\x1bOB\x1bOM", "Down Enter"},                // application keypad
        {"\x1b[Z\t", "BackTab Tab"},
        {"\x1b[3~\x1b[15;2~x", "Other Other Char(x)"},  // Delete, Shift-F5: no keys here
        {"\x1b[5~\x1b[6~\x1b[5;5~", "PageUp PageDown PageUp"},
        {"\x1b[?1;2c\x1b[ q", "Other Other"},  // private, with intermediates
        {"\x1b[12\x1b"
         "d",
         "Other Alt(d)"},      // broken off by another key
        {"\x1b[12", "Other"},  // cut short
        {"\x1b", "Escape"},    // a lone Escape
        {"\x1b\x1b[A", "Escape Up"},
        {"\x1b"
         "d\x1bO",
         "Alt(d) Alt(O)"},
        {"\x03\x1a\x0c\x1c", "Escape Suspend Redraw Other"},  // Ctrl-C, Ctrl-Z, Ctrl-L, Ctrl-\.
        {"\r\n\x7f\x08 ", "Enter Enter Backspace Backspace Space"},
        {"J\xc3\xbcrgen", "Char(J) Char(\xc3\xbc) Char(r) Char(g) Char(e) Char(n)"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "Char(\xe2\x82\xac) Char(\xf0\x9f\x98\x80)"},
        {"\xc3(", "Other Char(()"},                     // lead byte without its rest
        {"\xc0\xaf\xed\xa0\x80", "Other Other Other"},  // overlong, a surrogate
        {"\xc2\x9b", "Other"},                          // C1 control (CSI)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.keys, KeyNames(TerminalFrontEnd::ParseKeys(c.bytes))) << c.bytes;
    }
}

// Everything a dialog can hold, each part longer than a narrow screen.
class CrowdedController : public DialogController {
  public:
    bool OnInit(Dialog& dlg) override {
        dlg.SetText(10,
                    "Setup has detected the following versions on this computer; select one "
                    "and press a button. D:\\orvman\\a-very-long-folder-name-without-blanks-"
                    "that-cannot-be-wrapped-at-a-blank\\bin\n\nSecond paragraph.");
        dlg.AddRow(11, "9.0       (current default version, installed from a CD long ago)");
        dlg.AddRow(11, "J\xc3\xbcrgen's \x1b]0;title\x07 release");
        dlg.SetText(12, std::string(120, 'x'));
        dlg.AddRow(13, std::string(90, 'c'));
        dlg.SetSelection(13, 0);
        return true;
    }
};

DialogTemplate CrowdedTemplate() {
    DialogTemplate t;
    t.title = "Remove Previous Versions of Orvell From This Computer And Every Other One";
    auto add = [&t](int id, ControlKind kind, const char* text) {
        ControlTemplate c;
        c.id = id;
        c.kind = kind;
        c.text = text;
        t.controls.push_back(c);
    };
    add(10, ControlKind::Static, "");
    add(-1, ControlKind::GroupBox,
        "A group box whose caption is longer than some screens are wide");
    add(11, ControlKind::ListBox, "");
    add(12, ControlKind::Edit, "");
    add(13, ControlKind::ComboBox, "");
    add(-1, ControlKind::Line, "");
    for (const char* b : {"&Set Default", "&Delete", "&Close", "< &Back", "&Next >", "Cancel",
                          "&Help", "&Options..."}) {
        add(100 + static_cast<int>(t.controls.size()), ControlKind::Button, b);
    }
    return t;
}

// Buttons `id` "text", in their order.
void AddButtons(DialogTemplate& t, std::initializer_list<std::pair<int, const char*>> buttons) {
    for (const auto& [id, text] : buttons) {
        ControlTemplate b;
        b.id = id;
        b.kind = ControlKind::Button;
        b.text = text;
        t.controls.push_back(b);
    }
}

std::vector<std::string> Lines(const std::string& screen) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(screen.substr(start, nl - start));
    return lines;
}

std::size_t Columns(const std::string& line) {
    std::size_t n = 0;
    for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Every line fits, the frame spans the width, and nothing from the dialog
// reaches the terminal as a control sequence.
void ExpectFits(const std::string& screen, std::size_t width) {
    const std::vector<std::string> lines = Lines(screen);
    ASSERT_GE(lines.size(), 3u) << screen;
    EXPECT_EQ(width, Columns(lines.front())) << screen;
    bool frame = true;
    for (const std::string& line : lines) {
        EXPECT_LE(Columns(line), width) << width << ": " << line;
        if (frame && line.rfind("+--", 0) != 0) {
            EXPECT_EQ('|', line[0]) << width << ": a line outside the frame: " << line;
        }
        if (line.rfind("+--", 0) == 0 && &line != &lines.front()) {
            EXPECT_EQ(width, Columns(line)) << screen;
            frame = false;
        }
    }
    EXPECT_EQ(std::string::npos, screen.find_first_of("\x1b\x07")) << screen;
}

TEST(TerminalFrontEnd, LayoutFollowsTheWidth) {
    UserInterface ui;
    CrowdedController controller;
    Dialog dlg(ui, CrowdedTemplate(), nullptr);
    controller.OnInit(dlg);
    MessageBoxView box{
        "The servers for Orvell version 9.0 are running.  They must be stopped "
        "before the release can be removed.  Stop them now?",
        "Remove Orvell Version 9.0 From This Computer", kMbYesNoCancel | kMbIconStop, nullptr};
    for (std::size_t width : {24u, 40u, 80u, 100u}) {
        const std::string screen =
            TerminalFrontEnd::RenderDialog(dlg, 12, width, 12, std::string(150, 'y') + "\xc3\xbc");
        ExpectFits(screen, width);
        EXPECT_NE(std::string::npos, screen.find("y\xc3\xbc_]")) << screen;  // the end shows
        ExpectFits(TerminalFrontEnd::RenderBox(
                       box, TerminalFrontEnd::BoxButtons(box.style, nullptr), 0, width),
                   width);
    }
    const std::string wide = TerminalFrontEnd::RenderDialog(dlg, 11, 100);
    EXPECT_NE(std::string::npos, wide.find("J\xc3\xbcrgen's ?]0;title? release")) << wide;
    EXPECT_NE(std::string::npos, wide.find("| Second paragraph.")) << wide;
}

// At 40 columns a caption too long for the top line goes on below it at
// word boundaries, and key lines that wrap start with a key, not blanks.
TEST(TerminalFrontEnd, NarrowScreensWrapBetweenWords) {
    const std::string caption = "Remove Orvell Version 9.0 From This Computer";
    MessageBoxView box{"Stop the servers now?", caption, kMbYesNoCancel | kMbIconStop, nullptr};
    DialogTemplate confirm;
    confirm.title = "Confirm Close With No Default Orvell";
    ControlTemplate yes;
    yes.id = 1;
    yes.kind = ControlKind::Button;
    yes.text = "&Yes";
    confirm.controls = {yes};
    UserInterface ui;
    Dialog closing(ui, confirm, nullptr);
    Dialog pick(ui, PickTemplate(), nullptr);
    auto words = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    const struct {
        std::string title;
        std::string screen;
    } screens[] = {
        {caption,
         TerminalFrontEnd::RenderBox(box, TerminalFrontEnd::BoxButtons(box.style, nullptr), 0, 40)},
        {confirm.title, TerminalFrontEnd::RenderDialog(closing, 1, 40)},
        {"Pick", TerminalFrontEnd::RenderDialog(pick, 1039, 40)},
    };
    for (const auto& s : screens) {
        ExpectFits(s.screen, 40);
        const std::vector<std::string> shown = words(s.screen);
        for (const std::string& w : words(s.title))
            EXPECT_NE(std::find(shown.begin(), shown.end(), w), shown.end())
                << "\"" << w << "\" cut: " << s.screen;
        const std::size_t keys = s.screen.find("\nKeys:");
        ASSERT_NE(std::string::npos, keys) << s.screen;
        for (const std::string& line : Lines(s.screen.substr(keys + 1)))
            EXPECT_NE(' ', line.front()) << "a key line indented: " << s.screen;
    }
    // Each key stays whole on its line.
    const std::string keyLines = screens[2].screen.substr(screens[2].screen.find("\nKeys:"));
    for (const char* key : {"Up/Down choose row", "Esc cancel", "Alt+letter: _button"})
        EXPECT_NE(std::string::npos, keyLines.find(key)) << keyLines;
}

// A screen taller than the terminal keeps its title at the top and its
// buttons and keys at the bottom, starts with the text that says why it
// asks, and scrolls what is between; moving the focus brings the focused
// list into view with more than one of its rows.
TEST(TerminalFrontEnd, TallScreensScrollBetweenTitleAndButtons) {
    DialogTemplate t;
    t.title = "Remove Previous Versions";
    ControlTemplate why;
    why.id = 10;
    why.kind = ControlKind::Static;
    why.text =
        "Setup has detected the following versions of Orvell on this computer.\n\n"
        "Select a version from the list then \"Delete\" to remove it.\n\n"
        "Click \"Next\" when all versions no longer required have been removed.";
    ControlTemplate list;
    list.id = 11;
    list.kind = ControlKind::ListBox;
    t.controls = {why, list};
    AddButtons(t, {{1, "&Next >"}, {2, "Cancel"}, {3, "&Delete"}, {4, "< &Back"}});
    UserInterface ui;
    Dialog dlg(ui, t, nullptr);
    for (const char* row : {"8.1", "8.2", "9.0", "9.1", "9.2"}) dlg.AddRow(11, row);
    dlg.SetSelection(11, 2);
    const std::size_t height = 11;  // a terminal of 40 x 12
    auto expectShape = [&](const std::string& screen) {
        ExpectFits(screen, 40);
        const std::vector<std::string> lines = Lines(screen);
        EXPECT_LE(lines.size(), height) << screen;
        EXPECT_EQ(0u, lines.front().rfind("+-- Remove Previous Versions", 0)) << screen;
        EXPECT_NE(std::string::npos, screen.find("_Next >")) << screen;
        EXPECT_NE(std::string::npos, screen.find("PgUp/PgDn scroll")) << screen;
    };
    TerminalFrontEnd::Scroll scroll;
    std::string screen = TerminalFrontEnd::RenderDialog(dlg, 11, 40, -1, "", height, &scroll);
    expectShape(screen);
    EXPECT_NE(std::string::npos, screen.find("| Setup has detected")) << screen;
    EXPECT_NE(std::string::npos, screen.find("\n+-- 0 lines above, ")) << screen;
    ASSERT_GT(scroll.page, 0u);

    // Scrolled past the end: the last page, the rows of the list on it.
    scroll.first = 1000;
    screen = TerminalFrontEnd::RenderDialog(dlg, 11, 40, -1, "", height, &scroll);
    expectShape(screen);
    EXPECT_EQ(std::string::npos, screen.find("Setup has detected")) << screen;
    EXPECT_NE(std::string::npos, screen.find(" lines above, 0 below -")) << screen;
    EXPECT_NE(std::string::npos, screen.find("   > 9.0")) << screen;

    // Back at the top, following the focus: the list shows, with the
    // selected row and a row before it.
    scroll = {};
    scroll.follow = true;
    screen = TerminalFrontEnd::RenderDialog(dlg, 11, 40, -1, "", height, &scroll);
    expectShape(screen);
    for (const char* row : {"*List:", "     8.2", "   > 9.0"})
        EXPECT_NE(std::string::npos, screen.find(row)) << screen;

    // A box whose text is taller than the terminal: caption and first
    // sentence first, the last one a page further on.
    MessageBoxView box{
        "Orvell version 9.0 could not be removed completely: its directory D:\\orvman\\9.0 is "
        "still there.\n\nIts files are saved as set 001 in D:\\orvman\\Save9.0.\n\nDo you "
        "wish to unregister version 9.0 anyway? Its removal is then recorded and the "
        "directory is left where it is.",
        "Confirm Unregister", kMbYesNo | kMbIconQuestion, nullptr};
    const std::vector<int> buttons = TerminalFrontEnd::BoxButtons(box.style, nullptr);
    scroll = {};
    screen = TerminalFrontEnd::RenderBox(box, buttons, 0, 40, height, &scroll);
    ExpectFits(screen, 40);
    EXPECT_LE(Lines(screen).size(), height) << screen;
    EXPECT_EQ(0u, screen.rfind("+-- Confirm Unregister", 0)) << screen;
    EXPECT_NE(std::string::npos, screen.find("Orvell version 9.0 could not be")) << screen;
    EXPECT_NE(std::string::npos, screen.find("_Yes")) << screen;
    scroll.first += 2 * scroll.page;
    screen = TerminalFrontEnd::RenderBox(box, buttons, 0, 40, height, &scroll);
    EXPECT_LE(Lines(screen).size(), height) << screen;
    EXPECT_EQ(0u, screen.rfind("+-- Confirm Unregister", 0)) << screen;
    EXPECT_NE(std::string::npos, screen.find("where it is.")) << screen;
    EXPECT_NE(std::string::npos, screen.find("_Yes")) << screen;
}

TEST(TerminalFrontEnd, EachScreenListsTheKeysItTakes) {
    auto keys = [](const std::string& screen) {
        const std::size_t at = screen.find("Keys:");
        return at == std::string::npos ? std::string() : screen.substr(at);
    };
    auto box = [&keys](Dword style) {
        MessageBoxView v{"Sure?", "Confirm", style, nullptr};
        return keys(
            TerminalFrontEnd::RenderBox(v, TerminalFrontEnd::BoxButtons(style, nullptr), 0, 80));
    };
    EXPECT_EQ("Keys: Left/Right move  Enter press  letter: _button\n", box(kMbYesNo));
    EXPECT_EQ("Keys: Left/Right move  Enter press  Esc cancel  letter: _button\n",
              box(kMbYesNoCancel));
    EXPECT_EQ("Keys: Enter press  Esc close  letter: _button\n", box(kMbOk));

    // A Yes/No dialog has neither rows to choose nor an edit box.
    DialogTemplate t;
    t.title = "Confirm Remove";
    AddButtons(t, {{1, "&Yes"}, {2, "&No"}});
    UserInterface ui;
    Dialog yesNo(ui, t, nullptr);
    EXPECT_EQ("Keys: Tab move  Enter press  Esc cancel  letter: _button\n",
              keys(TerminalFrontEnd::RenderDialog(yesNo, 1, 80)));
    // Typing in an edit box, letters press buttons with Alt.
    Dialog pick(ui, PickTemplate(), nullptr);
    EXPECT_EQ("Keys: Tab move  Up/Down choose row  Enter press  Esc cancel  Alt+letter: _button\n",
              keys(TerminalFrontEnd::RenderDialog(pick, 1039, 80)));
}

// A front end with nothing to show on: dialogs fail as ones that cannot be
// shown, boxes answer 0, and the transcript says why.
class NoScreen : public FrontEnd {
  public:
    int AnswerBox(const MessageBoxView&, std::string*) override { return kIdOk; }
    UserAction NextAction(const Dialog&) override { return {}; }
    std::string CannotShow() const override { return "no terminal"; }
};

TEST(TerminalFrontEnd, WithoutAScreenDialogsFailAndBoxesAnswerNothing) {
    UserInterface ui;
    ui.SetFrontEnd(std::make_unique<NoScreen>());
    PickController pick;
    EXPECT_EQ(-1, ui.DoModal(PickTemplate(), pick));
    EXPECT_EQ(0, ui.MessageBox(nullptr, "Done", "Notice", kMbOk));
    ASSERT_EQ(2u, ui.Transcript().size());
    EXPECT_NE(std::string::npos, ui.Transcript()[0].find("not shown: no terminal"));
    EXPECT_NE(std::string::npos, ui.Transcript()[1].find("\"answer\":\"none\""));
    EXPECT_NE(std::string::npos, ui.Transcript()[1].find("not shown: no terminal"));
}

}  // namespace

namespace {

using namespace qmx::platform;

// A list longer than the screen shows the rows around its selection and
// says how many more there are.
TEST(TerminalFrontEnd, ListsLongerThanTheScreenShowTheirSelection) {
    DialogTemplate t;
    t.title = "Releases";
    ControlTemplate list;
    list.id = 11;
    list.kind = ControlKind::ListBox;
    ControlTemplate close;
    close.id = 2;
    close.kind = ControlKind::Button;
    close.text = "&Close";
    t.controls = {list, close};
    UserInterface ui;
    Dialog dlg(ui, t, nullptr);
    for (int i = 0; i < 200; ++i) dlg.AddRow(11, "row " + std::to_string(i));
    for (int selected : {0, 150, 199}) {
        dlg.SetSelection(11, selected);
        const std::string screen = TerminalFrontEnd::RenderDialog(dlg, 11, 80, -1, "", 23);
        EXPECT_LE(std::count(screen.begin(), screen.end(), '\n'), 23) << screen;
        EXPECT_NE(std::string::npos, screen.find("   > row " + std::to_string(selected) + "\n"))
            << screen;
        EXPECT_EQ(selected > 0, screen.find(" more above)") != std::string::npos) << screen;
        EXPECT_EQ(selected < 199, screen.find(" more below)") != std::string::npos) << screen;
        EXPECT_NE(std::string::npos, screen.find("[ _Close ]")) << screen;
    }
}

// Runs in the child: exits in the middle of a dialog, as a library that
// gives up would.
[[noreturn]] void ExitInADialog() {
    class Quitter : public DialogController {
      public:
        void OnCommand(Dialog&, int, Notify) override { std::exit(7); }
    };
    UserInterface ui;
    ui.SetFrontEnd(std::make_unique<TerminalFrontEnd>(0, 1));
    Quitter quitter;
    ui.DoModal(PickTemplate(), quitter);
    _exit(0);
}

TEST(TerminalFrontEnd, ExitInADialogGivesTheTerminalBack) {
    int master = -1;
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 100;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) ExitInADialog();
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::string out;
    auto readAll = [&]() {
        char buf[4096];
        for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 100) > 0;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
    };
    for (int i = 0; i < 200 && out.find("Keys:") == std::string::npos; ++i) readAll();
    termios raw{};
    ASSERT_EQ(0, tcgetattr(slave, &raw));
    EXPECT_EQ(0u, raw.c_lflag & (ICANON | ECHO | ISIG)) << "no raw mode while the dialog is up";
    ASSERT_EQ(1, write(master, "d", 1));  // Delete: the controller exits
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {
        readAll();
        done = waitpid(pid, &status, WNOHANG);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not exit: " << out;
    }
    readAll();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    termios after{};
    ASSERT_EQ(0, tcgetattr(slave, &after));
    EXPECT_EQ(tcflag_t{ICANON | ECHO | ISIG}, after.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_NE(std::string::npos, out.find("\x1b[?1049l")) << "still on the alternate screen";
    close(slave);
    close(master);
}

}  // namespace
