// Terminal front end: a person at a text terminal sees every message box and
// dialog drawn as text and answers with keys.
//
// Each box or dialog state is drawn on a cleared screen as wide as the
// terminal (at most 100 columns): the title, the texts, list rows (the
// selected one marked ">"), edit boxes, and a row of buttons. A button shows
// its mnemonic letter after "_" ("[ _Delete ]"), is drawn "<...>" when it is
// the default button, "[-...-]" when disabled, and the focused control is
// marked with "*". Hidden controls are not drawn. The last line lists the
// keys that screen takes. A screen taller than the terminal keeps its title
// at the top and its buttons and keys at the bottom, and scrolls what is
// between (PgUp / PgDn; moving the focus brings the focused control into
// view); it starts at the top, so the title and the text that says why it
// asks show first.
//
// Keys:
//   Tab / Shift-Tab (or Right / Left on a button)  move the focus
//   Up / Down                  choose a row of the focused list or combo box
//   Enter                      press the focused button (elsewhere: Return)
//   Space                      press the focused button
//   a letter (Alt+letter while typing in an edit box)   press that button
//   Escape or Ctrl-C           cancel (the dialog's Cancel, a box's Cancel/No)
//   printable keys, Backspace  edit the focused edit box (UTF-8 text)
//   Ctrl-Z                     suspend (the terminal is given back until fg)
//   PgUp / PgDn                scroll a screen taller than the terminal
//   Ctrl-L                     redraw
// End of input (the terminal went away) answers every dialog with Escape
// marked as out of input, so the user interface can stop asking.
//
// Keys pressed before a box or dialog comes on screen never answer it:
// they are thrown away when it comes up (and when a dialog comes back after
// something else showed). While the program works after an answer, or runs
// a program, the screen says so and on what, not the question answered.
//
// While anything is up (the user interface calls ScreenUp and ScreenDown)
// the terminal is in raw mode without signals, so that no key can stop the
// program half-way through what a dialog started, and the alternate screen
// holds the drawings. The terminal is given back as it was when the last
// window goes, when the process ends through exit, SIGTERM, SIGHUP, SIGINT
// or SIGQUIT, and while it is stopped (SIGTSTP); a resize (SIGWINCH) or a
// continue (SIGCONT) redraws, also the working screen while a program runs
// (the machine tells the front end again each time its wait wakes). The
// signal handlers are installed only while
// something is up, chain to those they replace and put them back after. A
// process in the background stops when it would take the terminal, as any
// does, and still ends on SIGTERM and SIGHUP.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace qmx::platform {

class TerminalFrontEnd : public FrontEnd {
  public:
    // Reads keys from `inFd` and draws on `outFd`. When `inFd` is a terminal
    // it is in raw mode between ScreenUp and ScreenDown.
    TerminalFrontEnd(int inFd, int outFd);
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // The process's controlling terminal (/dev/tty), so that the front end
    // works even when standard input or output are redirected. When the
    // process has none, the front end cannot show anything and CannotShow()
    // says why.
    static std::unique_ptr<TerminalFrontEnd> OpenControllingTerminal();

    int AnswerBox(const MessageBoxView& box, std::string* note) override;
    UserAction NextAction(const Dialog& dlg) override;
    void ModelessChanged(const Dialog& dlg, const std::string& event) override;
    void Working(const std::string& what) override;
    void ScreenUp() override;
    void ScreenDown() override;
    std::string CannotShow() const override { return cannotShow_; }

    // Where a screen taller than the terminal is scrolled to. `first`: the
    // first line of its middle part shown (kept in range when drawn);
    // `follow`: bring the focused control into view; `page`: the lines one
    // PgUp or PgDn moves (0 when all fits). `focusBegin`/`focusEnd` are the
    // focused control's lines, as the drawing found them.
    struct Scroll {
        std::size_t first = 0;
        bool follow = false;
        std::size_t page = 0;
        std::size_t focusBegin = 0, focusEnd = 0;
    };
    // Screen text of a dialog `width` columns wide with `focusId` focused,
    // and `editId` showing `editText` in place of its stored text (-1:
    // none); without the clearing sequence. Lists show fewer rows, those
    // around their selection, when the screen would be more than `height`
    // lines (0: no limit); when even a few rows are too many, the screen
    // scrolls as `scroll` says. Exposed for tests.
    static std::string RenderDialog(const Dialog& dlg, int focusId, std::size_t width,
                                    int editId = -1, const std::string& editText = "",
                                    std::size_t height = 0, Scroll* scroll = nullptr);
    // The buttons a message box offers for `style`, as answer codes, and
    // the index of its default button.
    static std::vector<int> BoxButtons(Dword style, int* defaultIndex);
    static std::string RenderBox(const MessageBoxView& box, const std::vector<int>& buttons,
                                 int focusIndex, std::size_t width, std::size_t height = 0,
                                 Scroll* scroll = nullptr);
    // The screen while the program works on `what`, under the Please Wait
    // window's title and text when one is up.
    static std::string RenderWorking(const std::string& waitTitle, const std::string& waitText,
                                     const std::string& what, std::size_t width);

    enum class Key {
        Char,
        Alt,
        Enter,
        Escape,
        Tab,
        BackTab,
        Up,
        Down,
        Left,
        Right,
        PageUp,
        PageDown,
        Space,
        Backspace,
        Suspend,
        Redraw,
        Eof,
        Other
    };
    struct KeyPress {
        Key key = Key::Other;
        std::string text;  // Char and Alt: the character, UTF-8
    };
    // The keys a terminal sends as `bytes`, all at once; the end of the
    // bytes stands for a pause (a lone Escape). Exposed for tests.
    static std::vector<KeyPress> ParseKeys(const std::string& bytes);

  private:
    // What a key asks for, whichever screen is up, and which way it moves
    // (+1 on, -1 back); defined with the one table of keys.
    enum class Intent;
    struct KeyMeaning {
        Intent intent;
        int step = 0;
    };
    static KeyMeaning MeaningOf(Key key);

    // A box's answer to key `k`, if it answers; moves *focus otherwise.
    std::optional<int> BoxKey(const std::vector<int>& buttons, int defaultIndex, const KeyPress& k,
                              int* focus, std::string* note);

    // The dialog's steps: take up a dialog (or a new one at the same
    // address), put its state on screen, and turn one key into an action.
    void FollowDialog(const Dialog& dlg);
    void ShowDialog(const Dialog& dlg);
    std::optional<UserAction> DialogKey(const Dialog& dlg, const KeyPress& k);
    // Focus and the edit box being typed in.
    void MoveFocus(const Dialog& dlg, int step);
    void StartEdit(const Dialog& dlg);
    std::optional<UserAction> TakeEdit(const Dialog& dlg);
    UserAction CommitThen(const Dialog& dlg, UserAction next);
    // Up or Down on the focused control: a row of a list, else the focus.
    std::optional<UserAction> StepRow(const Dialog& dlg, const ControlState* focused, int step);
    std::optional<UserAction> PressMnemonic(const Dialog& dlg, const KeyPress& k);

    // A key that answers nothing on any screen: Ctrl-Z, a redraw, a
    // scroll, the bell.
    void NoAnswer(Intent intent, int step);
    // Whether a resize or a continue came since the last look (the wake
    // pipe, emptied here).
    bool TakeWake();
    KeyPress ReadKey();
    // Throws away keys pressed before the screen now drawn came up.
    void DiscardTypedAhead();
    void Draw(const std::string& screen);
    void Bell();
    void Suspend();
    // Columns to draw on (at most 100) and lines (0: no limit).
    void ScreenSize(std::size_t* columns, std::size_t* rows) const;
    int ReadByte(int timeoutMs, bool wake);  // -1 end of input, -2 timeout, -3 redraw

    int in_;
    int out_;
    bool ownFds_ = false;
    bool eof_ = false;
    bool up_ = false;
    std::string cannotShow_;
    int pushed_ = -1;  // a byte read ahead that starts the next key
    // Focus and unfinished edit text per dialog, kept across NextAction
    // calls for the same dialog.
    const Dialog* current_ = nullptr;
    std::string currentTitle_;
    int focus_ = -1;
    int editId_ = -1;
    std::string editText_;
    std::vector<UserAction> pending_;
    // The dialog whose screen is up; null while anything else shows.
    const Dialog* onScreen_ = nullptr;
    // The Please Wait window while it is shown.
    std::string waitTitle_, waitText_;
    // The working screen while it is up, as it was drawn: told again and
    // again while a program runs, it is drawn anew only when the terminal
    // changed.
    bool working_ = false;
    std::string workingWhat_;
    std::size_t workingColumns_ = 0, workingRows_ = 0;
    // How the screen up is scrolled; from the top for each new screen.
    Scroll scroll_;
};

}  // namespace qmx::platform
