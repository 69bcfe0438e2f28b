// The terminal front end's loops: a box or a dialog on screen until a key
// answers it.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "terminal.h"

namespace qmx::platform {
namespace {

using namespace terminal;

// Drops the last character of UTF-8 text.
void DropLastChar(std::string& s) {
    std::size_t at = s.size();
    while (at > 0 && s.size() - at < 3 && IsContinuation(s[at - 1])) --at;
    s.erase(at > 0 ? at - 1 : 0);
}

// The lower-case letter a key press stands for; 0 for anything else.
char Letter(const KeyPress& k) {
    // Keys with empty or multibyte text give 0, and 0 matches no mnemonic, so such keys ring the
    // bell.
    if (k.text.size() != 1) return 0;
    return common::AsciiLower(k.text[0]);
}

// Where the focus goes when a dialog appears: the one the dialog set, else
// its first edit, list or combo box, else its default button, else the
// first control that can take it.
int InitialFocus(const Dialog& dlg) {
    const std::vector<int> order = FocusOrder(dlg);
    if (order.empty()) return -1;
    // The dialog's own choice counts only while it is in the focus order, that is visible, enabled
    // and of a focusable kind.
    if (std::find(order.begin(), order.end(), dlg.Focus()) != order.end()) return dlg.Focus();
    for (const ControlState& c : dlg.Controls()) {
        // FocusOrder admits only buttons, edits, lists and combos, so this picks the first of the
        // three kinds that are not buttons.
        if (Focusable(c) && c.tmpl.kind != ControlKind::Button) return c.tmpl.id;
    }
    for (const ControlState& c : dlg.Controls()) {
        if (Focusable(c) && c.tmpl.isDefault) return c.tmpl.id;
    }
    return order.front();
}

// An id of -1 is for actions that name no control.
UserAction Action(UserAction::Kind kind, int id = -1) {
    UserAction a;
    a.kind = kind;
    a.id = id;
    return a;
}

}  // namespace

void TerminalFrontEnd::Working(const std::string& what) {
    // With onScreen_ cleared, the next ShowDialog treats its dialog as newly shown and drops keys
    // typed meanwhile.
    onScreen_ = nullptr;
    std::size_t columns = 0, rows = 0;
    ScreenSize(&columns, &rows);
    // The wake is taken on every call, before the comparison, so the screen is drawn again only
    // after a wake or a change of text or terminal size.
    const bool woken = TakeWake();
    if (working_ && !woken && what == workingWhat_ && columns == workingColumns_ &&
        rows == workingRows_)
        return;
    working_ = true;
    workingWhat_ = what;
    workingColumns_ = columns;
    workingRows_ = rows;
    Draw(RenderWorking(waitTitle_, waitText_, what, columns));
}

void TerminalFrontEnd::NoAnswer(Intent intent, int step) {
    if (intent == Intent::Suspend) {
        Suspend();
    } else if (intent == Intent::Scroll && scroll_.page > 0) {
        // The next drawing shows the page; the focus stays where it is.
        scroll_.first = step > 0 ? scroll_.first + scroll_.page
                                 : scroll_.first - std::min(scroll_.first, scroll_.page);
        // Stops the drawing from pulling the focused control back into view.
        scroll_.follow = false;
    } else if (intent != Intent::Redraw) {
        Bell();  // the next drawing is the redraw
    }
}

int TerminalFrontEnd::AnswerBox(const MessageBoxView& box, std::string* note) {
    // Only keys pressed once the box is on screen answer it.
    DiscardTypedAhead();
    // The next dialog counts as new, the working screen is drawn again next time, and the box
    // starts unscrolled.
    onScreen_ = nullptr;
    working_ = false;
    scroll_ = {};
    int focus = 0;
    // BoxButtons sets the focus to the style's default button, and def keeps that index for when
    // input ends, even after the focus has moved.
    const std::vector<int> buttons = BoxButtons(box.style, &focus);
    const int def = focus;
    // Each pass redraws at the current size and reads one key. A key that does not answer only
    // moves, scrolls or rings, and the loop draws again.
    while (true) {
        std::size_t columns = 0, rows = 0;
        ScreenSize(&columns, &rows);
        Draw(RenderBox(box, buttons, focus, columns, rows, &scroll_));
        if (const std::optional<int> answer = BoxKey(buttons, def, ReadKey(), &focus, note))
            return *answer;
    }
}

std::optional<int> TerminalFrontEnd::BoxKey(const std::vector<int>& buttons, int defaultIndex,
                                            const KeyPress& k, int* focus, std::string* note) {
    // Records in *note, when given, how the box was answered, and passes the code through.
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
        // Tab, the arrows and Up/Down all cycle through the buttons with wrap-around. Adding count
        // keeps the sum non-negative: with 3 buttons, -1 from 0 goes to 2.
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
            NoAnswer(meaning.intent, meaning.step);
            return std::nullopt;
    }
}

UserAction TerminalFrontEnd::NextAction(const Dialog& dlg) {
    FollowDialog(dlg);
    // A click or Return that CommitThen held back behind a Type goes out before any key is read.
    if (!pending_.empty()) {
        UserAction a = pending_.front();
        pending_.erase(pending_.begin());
        return a;
    }
    // Keys that only edit, move or scroll give no action, and the dialog is drawn again.
    while (true) {
        ShowDialog(dlg);
        const KeyPress k = ReadKey();
        if (std::optional<UserAction> a = DialogKey(dlg, k)) return *a;
    }
}

// Focus, edit text and actions still to hand over belong to one dialog; a
// new title at the same address is another dialog.
void TerminalFrontEnd::FollowDialog(const Dialog& dlg) {
    // A dialog is known by its address and title together. A change resets focus, editing, queued
    // actions and scroll, so nothing meant for the old dialog reaches the new one.
    if (current_ == &dlg && currentTitle_ == dlg.Title()) return;
    current_ = &dlg;
    currentTitle_ = dlg.Title();
    focus_ = InitialFocus(dlg);
    editId_ = -1;
    pending_.clear();
    scroll_ = {};
}

void TerminalFrontEnd::ShowDialog(const Dialog& dlg) {
    const std::vector<int> order = FocusOrder(dlg);
    // The focused control may have been hidden or disabled since the last key; the focus then
    // falls back to InitialFocus.
    if (std::find(order.begin(), order.end(), focus_) == order.end()) focus_ = InitialFocus(dlg);
    // Entering another control starts editing afresh from its text. While the focus stays in an
    // edit box, the typed text survives the redraws.
    if (editId_ != focus_) StartEdit(dlg);
    if (onScreen_ != &dlg) {
        // The dialog comes (back) on screen: what was typed while
        // something else showed is not meant for it.
        DiscardTypedAhead();
        onScreen_ = &dlg;
    }
    working_ = false;
    std::size_t columns = 0, rows = 0;
    ScreenSize(&columns, &rows);
    Draw(RenderDialog(dlg, focus_, columns, editId_, editText_, rows, &scroll_));
}

std::optional<UserAction> TerminalFrontEnd::DialogKey(const Dialog& dlg, const KeyPress& k) {
    using Kind = UserAction::Kind;
    // fc is null when focus_ is -1 or names no control.
    const ControlState* fc = dlg.Find(focus_);
    const bool onButton = fc != nullptr && fc->tmpl.kind == ControlKind::Button;
    const KeyMeaning meaning = MeaningOf(k.key);
    // What moves the focus or a row brings it into view.
    if (meaning.intent == Intent::Focus || meaning.intent == Intent::Across ||
        meaning.intent == Intent::Along)
        scroll_.follow = true;
    switch (meaning.intent) {
        case Intent::End: {
            // End of input leaves the dialog as Escape would, with scriptOut set.
            UserAction a = Action(Kind::Escape);
            a.scriptOut = true;
            return a;
        }
        case Intent::Cancel:
            // Typed text is dropped, not handed over; the next ShowDialog restarts editing from
            // the dialog's text.
            editId_ = -1;
            return Action(Kind::Escape);
        case Intent::Press:
            // Changed edit text goes first. Then Enter clicks the focused button, or gives Return
            // anywhere else.
            return CommitThen(dlg, onButton ? Action(Kind::Click, focus_) : Action(Kind::Return));
        case Intent::Focus: {
            // The Type action, if any, is returned after the focus has already moved.
            std::optional<UserAction> typed = TakeEdit(dlg);
            MoveFocus(dlg, meaning.step);
            return typed;
        }
        case Intent::Across:
            // Left and Right move only when the focus is on a button, and then along the whole
            // focus order like Tab; elsewhere they ring.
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
            // Backspace on an empty edit text, or outside an edit box, rings.
            if (editId_ >= 0 && !editText_.empty())
                DropLastChar(editText_);
            else
                Bell();
            return std::nullopt;
        case Intent::Letter:
            // Outside an edit box a plain letter presses the button it marks. Inside one the key's
            // text, possibly a multibyte UTF-8 character, is typed, and only Alt+letter presses a
            // button.
            if (editId_ < 0) return PressMnemonic(dlg, k);
            editText_ += k.text;
            return std::nullopt;
        case Intent::AltLetter:
            return PressMnemonic(dlg, k);
        default:
            NoAnswer(meaning.intent, meaning.step);
            return std::nullopt;
    }
}

void TerminalFrontEnd::MoveFocus(const Dialog& dlg, int step) {
    const std::vector<int> order = FocusOrder(dlg);
    if (order.empty()) return;
    const auto it = std::find(order.begin(), order.end(), focus_);
    const int count = static_cast<int>(order.size());
    // A focus outside the order counts as index 0. With 4 controls, step 1 then gives the second
    // and -1 the last.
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
    // editId_ is cleared whatever the outcome. Unchanged text, or a control no longer in the
    // dialog, gives no action.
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
    // The Type goes out now and `next` waits in pending_ for the following NextAction call, so the
    // dialog sees the text before the click or Return.
    if (std::optional<UserAction> typed = TakeEdit(dlg)) {
        pending_.push_back(next);
        return *typed;
    }
    return next;
}

std::optional<UserAction> TerminalFrontEnd::StepRow(const Dialog& dlg, const ControlState* focused,
                                                    int step) {
    const ControlKind kind = focused != nullptr ? focused->tmpl.kind : ControlKind::Static;
    // Up/Down on anything but a list or combo box moves the focus like Tab.
    if (kind != ControlKind::ListBox && kind != ControlKind::ComboBox) {
        MoveFocus(dlg, step);
        return std::nullopt;
    }
    const int rows = static_cast<int>(focused->rows.size());
    if (rows == 0) {
        Bell();
        return std::nullopt;
    }
    // With no selection (-1), Down picks the first row and Up the last. Otherwise the row moves by
    // one and stops at the ends: with 5 rows, Down from 4 stays 4, and Select is sent all the
    // same.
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
    // Controls are searched in dialog order, so when two buttons share a letter the first wins.
    // The focus moves to it before the click.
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
    // An event naming "hid" or "destroy" forgets the wait window, so the working screen falls back
    // to its plain "Working" title.
    if (event.find("hid") != std::string::npos || event.find("destroy") != std::string::npos) {
        waitTitle_.clear();
        waitText_.clear();
        return;
    }
    // Kept for the working screen, which shows it while a program runs.
    waitTitle_ = dlg.Title();
    waitText_.clear();
    // The text is the visible, non-empty static controls, joined by line breaks.
    for (const ControlState& c : dlg.Controls()) {
        if (c.visible && c.tmpl.kind == ControlKind::Static && !c.text.empty())
            waitText_.append(waitText_.empty() ? "" : "\n").append(c.text);
    }
    // With working_ cleared, the next Working call draws its screen over this one even if nothing
    // else changed.
    working_ = false;
    std::size_t columns = 0, rows = 0;
    ScreenSize(&columns, &rows);
    Draw(ModelessScreen(waitTitle_, waitText_, columns));
}

}  // namespace qmx::platform
