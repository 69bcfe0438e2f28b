// Terminal front end: a person at a text terminal sees every message box and
// dialog drawn as text and answers with keys.
//
// Each box or dialog state is drawn on a cleared screen: the title, the
// texts, list rows (the selected one marked ">"), edit boxes, and a row of
// buttons. A button shows its mnemonic letter after "_" ("[ _Delete ]"), is
// drawn "<...>" when it is the default button, "[-...-]" when disabled,
// and the focused control is marked with "*". Hidden controls are not drawn.
//
// Keys:
//   Tab / Shift-Tab (or Right / Left on a button)  move the focus
//   Up / Down                  choose a row of the focused list or combo box
//   Enter                      press the focused button (elsewhere: Return)
//   Space                      press the focused button
//   a letter (Alt+letter while typing in an edit box)   press that button
//   Escape                     cancel (the dialog's Cancel, a box's Cancel/No)
//   printable keys, Backspace  edit the focused edit box
// End of input (the terminal went away) answers every dialog with Escape
// marked as out of input, so the user interface can stop asking.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace qmx::platform {

class TerminalFrontEnd : public FrontEnd {
  public:
    // Reads keys from `inFd` and draws on `outFd`. When `inFd` is a terminal
    // it is put in character mode (no echo, no line editing) while a key is
    // awaited and restored afterwards; signals (Ctrl-C) keep working.
    TerminalFrontEnd(int inFd, int outFd);
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // The process's controlling terminal (/dev/tty), so that the front end
    // works even when standard input or output are redirected. Null when the
    // process has no terminal.
    static std::unique_ptr<TerminalFrontEnd> OpenControllingTerminal();

    int AnswerBox(const MessageBoxView& box, std::string* note) override;
    UserAction NextAction(const Dialog& dlg) override;
    void ModelessChanged(const Dialog& dlg, const std::string& event) override;

    // Screen text of a dialog with `focusId` focused, and `editId` showing
    // `editText` in place of its stored text (-1: none); without the
    // clearing sequence. Exposed for tests.
    static std::string RenderDialog(const Dialog& dlg, int focusId, int editId = -1,
                                    const std::string& editText = "");
    // The buttons a message box offers for `style`, as answer codes, and
    // the index of its default button.
    static std::vector<int> BoxButtons(Dword style, int* defaultIndex);
    static std::string RenderBox(const MessageBoxView& box, const std::vector<int>& buttons,
                                 int focusIndex);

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
        Space,
        Backspace,
        Eof,
        Other
    };
    struct KeyPress {
        Key key = Key::Other;
        char ch = 0;  // Char and Alt
    };

  private:
    KeyPress ReadKey();
    void Draw(const std::string& screen);
    void Bell();
    int ReadByte(int timeoutMs);  // -1 on end of input, -2 on timeout

    int in_;
    int out_;
    bool ownFds_ = false;
    bool eof_ = false;
    int pushed_ = -1;  // a byte read ahead that starts the next key
    // Focus and unfinished edit text per dialog, kept across NextAction
    // calls for the same dialog.
    const Dialog* current_ = nullptr;
    std::string currentTitle_;
    int focus_ = -1;
    int editId_ = -1;
    std::string editText_;
    std::vector<UserAction> pending_;
};

}  // namespace qmx::platform
