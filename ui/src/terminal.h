// The terminal front end's parts share these: text measured in columns,
// buttons' letters, focus order, and the key reader's answers besides a
// byte. Private to the front end (ui/src).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"
#include "ui/ui_terminal.h"

namespace qmx::platform {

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
    Scroll,     // PgDn, PgUp: a screen taller than the terminal
    None,       // anything else
};

namespace terminal {

using KeyPress = TerminalFrontEnd::KeyPress;
using Key = TerminalFrontEnd::Key;

// ReadByte's answers besides a byte.
constexpr int kEnd = -1;
constexpr int kTimeout = -2;
constexpr int kWake = -3;

// Joins the pieces into one string. Used in place of chains of "+" on
// temporaries, which gcc 12 misreads at -O3 (a false restrict warning).
std::string Cat(std::initializer_list<std::string_view> parts);

// A byte that goes on a UTF-8 character.
bool IsContinuation(char c);
// `text` as it may go to the terminal: every control character (C0, DEL,
// C1) and every byte that is not part of a well-formed UTF-8 character
// becomes "?", so that nothing read from the machine (a release name, a
// registry value) can send the terminal a command. Tabs become blanks,
// carriage returns go.
std::string Printable(std::string_view text);

// The mnemonic letter of a button text, lower case; 0 when it has none.
char Mnemonic(const std::string& text);
// A box's button text for answer `code`, its letter marked with "&".
const char* BoxButtonText(int code);

// Controls the focus can go to, in the dialog's order.
bool Focusable(const ControlState& c);
std::vector<int> FocusOrder(const Dialog& dlg);

// The Please Wait window `width` columns wide.
std::string ModelessScreen(const std::string& title, const std::string& text, std::size_t width);

}  // namespace terminal
}  // namespace qmx::platform
