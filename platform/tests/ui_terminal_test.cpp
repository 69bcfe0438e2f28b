// The terminal front end, used as a person would: a child process runs a
// dialog and a message box on a pseudo-terminal, and the test reads the
// screen and types keys.
#include "platform/ui_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui.h"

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
    Terminal() {
        winsize ws{};
        ws.ws_row = 40;
        ws.ws_col = 100;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) ChildMain();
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
    bool WaitFor(const std::string& needle) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Screen().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return Screen().find(needle) != std::string::npos;
            all_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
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
    term.Keys("jx\x7fsmith");
    ASSERT_TRUE(term.WaitFor("*Entry: [jsmith_]")) << term.Screen();
    term.Keys("\r");  // Return: the default button, with the name handed over

    ASSERT_TRUE(term.WaitFor("All done")) << term.Screen();
    EXPECT_NE(std::string::npos, term.Screen().find("[i] All done")) << term.Screen();
    term.Keys("\x1b");  // a box with only OK takes Escape

    ASSERT_TRUE(term.WaitFor("+-- Pick ")) << term.Screen();
    term.Keys("\x1b");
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
