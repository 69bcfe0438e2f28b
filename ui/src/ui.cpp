/*
 * Runs modal dialogs, modeless dialogs and message boxes through one front end, and writes every
 * step as a JSON transcript line. Dialog keeps a live copy of each control's state, built from a
 * template, and a DialogController reacts to actions through OnInit, OnOk, OnCancel and OnCommand.
 * RunModal loops until the dialog ends: it notes the state, asks the front end for the next
 * UserAction, then applies it. ScriptedFrontEnd turns script text into actions, with "answer"
 * lines going to message boxes and the rest to dialogs. UserInterface counts shows in shown_, so
 * the front end's screen comes up on the first show and goes down on the last.
 */
#include "ui/ui.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "box_answers.h"
#include "common/host_file.h"
#include "common/json.h"
#include "common/text.h"
#include "ui/script_words.h"
#include "ui/ui_terminal.h"

namespace qmx::platform {

using common::IEquals;

namespace {

// The fields of a transcript line. DEL is escaped too: transcripts are read
// on terminals.
common::JsonObject Fields() {
    return common::JsonObject(common::JsonDel::kEscaped);
}

}  // namespace

// Encodes s with AppendJsonString under the same DEL rule that transcript fields use.
std::string JsonQuote(const std::string& s) {
    std::string out;
    common::AppendJsonString(out, s, common::JsonDel::kEscaped);
    return out;
}

namespace {

// Maps each answer id to the word that scripts and transcripts use and to a button label that
// marks its mnemonic with '&'.
const BoxAnswerNames kBoxAnswers[] = {
    {kIdOk, "ok", "&OK"},          {kIdCancel, "cancel", "&Cancel"}, {kIdAbort, "abort", "&Abort"},
    {kIdRetry, "retry", "&Retry"}, {kIdIgnore, "ignore", "&Ignore"}, {kIdYes, "yes", "&Yes"},
    {kIdNo, "no", "&No"},
};

}  // namespace

// Linear search. The pointer it returns is into a static table, so it stays valid. It is null for
// any id outside the seven entries.
const BoxAnswerNames* FindBoxAnswer(int id) {
    for (const BoxAnswerNames& names : kBoxAnswers)
        if (names.id == id) return &names;
    return nullptr;
}

// Matches case-sensitively, so ReadAnswer lower-cases the word before calling this.
const BoxAnswerNames* FindBoxAnswer(std::string_view word) {
    for (const BoxAnswerNames& names : kBoxAnswers)
        if (word == names.word) return &names;
    return nullptr;
}

// Only the low four bits choose the buttons, so icon bits can be combined freely. Any value that
// is not listed gives OK alone.
std::vector<int> BoxAnswers(Dword style) {
    switch (style & 0xF) {
        case kMbOkCancel:
            return {kIdOk, kIdCancel};
        case kMbAbortRetryIgnore:
            return {kIdAbort, kIdRetry, kIdIgnore};
        case kMbYesNoCancel:
            return {kIdYes, kIdNo, kIdCancel};
        case kMbYesNo:
            return {kIdYes, kIdNo};
        case kMbRetryCancel:
            return {kIdRetry, kIdCancel};
        default:
            return {kIdOk};
    }
}

namespace {

// Returns "control" only for a value outside the enum.
const char* KindName(ControlKind k) {
    switch (k) {
        case ControlKind::Button:
            return "button";
        case ControlKind::Static:
            return "static";
        case ControlKind::Edit:
            return "edit";
        case ControlKind::ListBox:
            return "listbox";
        case ControlKind::ComboBox:
            return "combobox";
        case ControlKind::GroupBox:
            return "groupbox";
        case ControlKind::Bitmap:
            return "bitmap";
        case ControlKind::Line:
            return "line";
    }
    return "control";
}

// Returns "none" for any id the table lacks.
const char* AnswerName(int id) {
    const BoxAnswerNames* names = FindBoxAnswer(id);
    return names != nullptr ? names->word : "none";
}

// The answer a box takes when nobody answers.
int DefaultAnswer(Dword style) {
    // Picks the cancelling choice of each button set. Every result is a member of
    // BoxAnswers(style) for the same style, so MessageBox's fallback is always one of the offered
    // answers.
    switch (style & 0xF) {
        case kMbOkCancel:
        case kMbYesNoCancel:
        case kMbRetryCancel:
            return kIdCancel;
        case kMbAbortRetryIgnore:
            return kIdAbort;
        case kMbYesNo:
            return kIdNo;
        default:
            return kIdOk;
    }
}

// The icon lives in bits 0xF0. Any value not listed there reads as "none".
const char* IconName(Dword style) {
    switch (style & 0xF0) {
        case kMbIconStop:
            return "stop";
        case kMbIconQuestion:
            return "question";
        case kMbIconExclamation:
            return "exclamation";
        case kMbIconInformation:
            return "information";
        default:
            return "none";
    }
}

// Drops single '&' mnemonic markers and turns "&&" into one literal '&'. For example, "Save &&
// &Quit" becomes "Save & Quit", and a lone trailing '&' is dropped.
std::string StripAmpersand(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

// Limits how deep modal dialogs may nest. RunModal refuses the 17th nested dialog and returns -1.
constexpr int kMaxNesting = 16;
// Counts how many times a script may run out, summed across dialogs. Once 50 run-outs are counted,
// later dialogs are refused. SetFrontEnd resets the count.
constexpr int kScriptOutBudget = 50;

}  // namespace

// ---------------------------------------------------------------- Dialog

Dialog::Dialog(UserInterface& ui, DialogTemplate tmpl, Dialog* owner)
    : ui_(ui), tmpl_(std::move(tmpl)), title_(tmpl_.title), owner_(owner) {
    // Copies the controls in template order. Text, visibility and enabled state start from the
    // template, and every other field keeps its ControlState default. Initializing title_ from
    // tmpl_ requires tmpl_ to be declared before title_.
    for (const auto& c : tmpl_.controls) {
        ControlState s;
        s.tmpl = c;
        s.text = c.text;
        s.visible = c.visible;
        s.enabled = c.enabled;
        controls_.push_back(std::move(s));
    }
}

// Returns the first control with that id. A negative id gives null without a note. An id no
// control has gives null and writes a "no control" note to the transcript.
ControlState* Dialog::Find(int id) {
    if (id < 0) return nullptr;
    for (auto& c : controls_)
        if (c.tmpl.id == id) return &c;
    ui_.Note("note", Fields()
                         .Text("dialog", title_)
                         .Text("text", "no control " + std::to_string(id))
                         .TakeMembers());
    return nullptr;
}

const ControlState* Dialog::Find(int id) const {
    // Delegates to the non-const Find so that const getters also write the note. Find changes no
    // control.
    return const_cast<Dialog*>(this)->Find(id);
}

std::string Dialog::GetText(int id) const {
    const ControlState* c = Find(id);
    if (!c) return std::string();
    // For a combo box with a valid selection, the selected row is reported instead of the typed
    // text.
    if (c->tmpl.kind == ControlKind::ComboBox && c->selection >= 0 &&
        c->selection < static_cast<int>(c->rows.size()))
        return c->rows[static_cast<size_t>(c->selection)];
    return c->text;
}

void Dialog::SetText(int id, const std::string& text) {
    if (ControlState* c = Find(id)) c->text = text;
}
bool Dialog::IsVisible(int id) const {
    const ControlState* c = Find(id);
    return c && c->visible;
}
void Dialog::Show(int id, bool visible) {
    if (ControlState* c = Find(id)) c->visible = visible;
}
bool Dialog::IsEnabled(int id) const {
    const ControlState* c = Find(id);
    return c && c->enabled;
}
void Dialog::Enable(int id, bool enabled) {
    if (ControlState* c = Find(id)) c->enabled = enabled;
}
void Dialog::SetChecked(int id, bool checked) {
    if (ControlState* c = Find(id)) c->checked = checked;
}

void Dialog::ResetRows(int id) {
    // Clears the rows and the selection together, so the selection never points past the end.
    if (ControlState* c = Find(id)) {
        c->rows.clear();
        c->selection = -1;
    }
}

int Dialog::AddRow(int id, const std::string& row) {
    ControlState* c = Find(id);
    if (!c) return -1;
    size_t pos = c->rows.size();
    // A sorted list inserts the new row after every row that is not case-insensitively greater.
    // Equal rows therefore keep their insertion order. For example, with rows {"apple","Cherry"},
    // adding "banana" stops at pos 1.
    if (c->tmpl.sorted) {
        pos = 0;
        while (pos < c->rows.size() && !common::ILess(row, c->rows[pos])) ++pos;
    }
    c->rows.insert(c->rows.begin() + static_cast<long>(pos), row);
    // Shifts the selection so it stays on the same row. In the example above, a selection of 1
    // (Cherry) becomes 2.
    if (c->selection >= static_cast<int>(pos)) ++c->selection;
    return static_cast<int>(pos);
}

void Dialog::DeleteRow(int id, int index) {
    ControlState* c = Find(id);
    // An index outside the list is ignored.
    if (!c || index < 0 || index >= static_cast<int>(c->rows.size())) return;
    c->rows.erase(c->rows.begin() + index);
    // Deleting the selected row clears the selection, and selections below the deleted row move up
    // by one.
    if (c->selection == index)
        c->selection = -1;
    else if (c->selection > index)
        --c->selection;
}

int Dialog::RowCount(int id) const {
    const ControlState* c = Find(id);
    return c ? static_cast<int>(c->rows.size()) : 0;
}

std::string Dialog::RowText(int id, int index) const {
    const ControlState* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->rows.size())) return std::string();
    return c->rows[static_cast<size_t>(index)];
}

int Dialog::Selection(int id) const {
    const ControlState* c = Find(id);
    return c ? c->selection : -1;
}

void Dialog::SetSelection(int id, int index) {
    ControlState* c = Find(id);
    if (!c) return;
    // Any index outside the rows, -1 included, clears the selection.
    c->selection = (index >= 0 && index < static_cast<int>(c->rows.size())) ? index : -1;
}

// Only marks the dialog as ended. RunModal checks Ended after each action, so the handler that
// called this finishes first.
void Dialog::EndDialog(int code) {
    ended_ = true;
    endCode_ = code;
}

// ------------------------------------------------------- scripted front end

namespace {

bool ReadNumber(const std::string& s, int* out) {
    // The string must be whole decimal digits, checked through *end. Values from -1 to 1000000
    // pass, so -1 is accepted, for example as a row that clears the selection.
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < -1 || v > 1000000) return false;
    *out = static_cast<int>(v);
    return true;
}

using Line = ScriptedFrontEnd::Line;

// A control or row named by its number, or by its text when quoted.
bool ReadNumberOrText(const ScriptWord& t, int* number, Line* l) {
    // A quoted word is kept as text with hasText set, and the number is left unchanged. NextAction
    // later resolves the text against the live dialog.
    if (!t.quoted) return ReadNumber(t.text, number);
    l->text = t.text;
    l->hasText = true;
    return true;
}

bool ReadAnswer(const std::string& word, Line* l, std::string* error) {
    // An unknown word sets id to -1 and fills *error, so the caller records an error instead of an
    // action.
    const std::string a = common::ToLower(word);
    const BoxAnswerNames* names = FindBoxAnswer(a);
    l->id = names != nullptr ? names->id : -1;
    if (l->id < 0) *error = "unknown answer " + a;
    return l->id >= 0;
}

// One action line, its words split; false with *error when it is none.
bool ReadAction(const std::vector<ScriptWord>& t, const std::string& raw, Line* l,
                std::string* error) {
    // Each verb needs an exact word count. Any other count falls through to "cannot read". "type"
    // also needs its text quoted. The constructor only calls this with at least one word.
    l->verb = common::ToLower(t[0].text);
    const size_t n = t.size();
    const auto fail = [error](const std::string& why) {
        *error = why;
        return false;
    };
    // The "|| fail(...)" form returns false after filling *error.
    if (l->verb == "click" && n == 2)
        return ReadNumberOrText(t[1], &l->id, l) || fail("bad control id");
    if (l->verb == "select" && n == 3) {
        if (!ReadNumber(t[1].text, &l->id)) return fail("bad control id");
        return ReadNumberOrText(t[2], &l->row, l) || fail("bad row");
    }
    if (l->verb == "type" && n == 3 && t[2].quoted) {
        if (!ReadNumber(t[1].text, &l->id)) return fail("bad control id");
        l->text = t[2].text;
        l->hasText = true;
        return true;
    }
    if ((l->verb == "return" || l->verb == "escape" || l->verb == "close") && n == 1) return true;
    if (l->verb == "answer" && n == 2) return ReadAnswer(t[1].text, l, error);
    return fail("cannot read \"" + common::Trim(raw) + "\"");
}

}  // namespace

ScriptedFrontEnd::ScriptedFrontEnd(const std::string& scriptText) {
    int lineNo = 0;
    // Lines are numbered from 1. Blank lines are skipped only when they have no unclosed quote.
    for (const std::string& raw : common::Split(scriptText, '\n')) {
        ++lineNo;
        std::vector<ScriptWord> words;
        const bool closed = SplitScriptLine(raw, &words);
        if (words.empty() && closed) continue;
        std::string error = "unclosed quote";
        Line l;
        // A bad line becomes an error rather than an action, so the lines after it still run.
        // Errors() reports these errors, and UserInterface notes them.
        if (closed && ReadAction(words, raw, &l, &error))
            actions_.push_back(l);
        else
            errors_.push_back("UI script line " + std::to_string(lineNo) + ": " + error);
    }
}

std::unique_ptr<ScriptedFrontEnd> ScriptedFrontEnd::FromFile(const std::string& hostPath) {
    std::string text;
    if (!common::ReadHostFile(hostPath, &text)) {
        // An unreadable file gives an empty script with a single error. Every box then takes its
        // default, and every dialog runs out at once.
        auto fe = std::make_unique<ScriptedFrontEnd>("");
        fe->errors_.push_back("UI script " + hostPath + " cannot be read");
        return fe;
    }
    return std::make_unique<ScriptedFrontEnd>(text);
}

int ScriptedFrontEnd::AnswerBox(const MessageBoxView& box, std::string* note) {
    int def = DefaultAnswer(box.style);
    if (next_ >= actions_.size()) {
        *note = "default: script ran out";
        return def;
    }
    const Line& l = actions_[next_];
    // Only an "answer" line is consumed here. Any other line stays in place for the next dialog.
    if (l.verb != "answer") {
        *note = "default: no answer in script";
        return def;
    }
    // An answer the box does not offer is still consumed. For example, "answer yes" on an
    // OK/Cancel box returns Cancel with a "not offered" note.
    ++next_;
    for (int offered : BoxAnswers(box.style))
        if (offered == l.id) {
            *note = "script";
            return l.id;
        }
    *note = std::string("default: answer ") + AnswerName(l.id) + " not offered";
    return def;
}

namespace {

// The button whose text is `text`, '&' and case aside; -1 when none is.
int ButtonNamed(const Dialog& dlg, const std::string& text) {
    // Compares against the control's current text, not the template text. The first matching
    // button wins.
    const std::string want = StripAmpersand(text);
    for (const auto& c : dlg.Controls())
        if (c.tmpl.kind == ControlKind::Button && IEquals(StripAmpersand(c.text), want))
            return c.tmpl.id;
    return -1;
}

// The row of list `id` that `text` names: the same text, else the same
// text but for case, else the first row it begins; -2 when none.
int RowNamed(const Dialog& dlg, int id, const std::string& text) {
    // Returns -2, not -1, because -1 would pass Apply's range check as a deselect, while -2 fails
    // it with "no such row". A missing list also returns -2 after Find's note.
    const ControlState* c = dlg.Find(id);
    if (!c) return -2;
    // The passes try exact text, then text ignoring case, then a prefix. For example, with rows
    // {"Alpha","alpha beta"}, "alpha" finds row 0 on pass 1. Empty text matches the first row on
    // pass 2.
    for (int pass = 0; pass < 3; ++pass)
        for (size_t r = 0; r < c->rows.size(); ++r) {
            const std::string& row = c->rows[r];
            const bool hit = pass == 0   ? row == text
                             : pass == 1 ? IEquals(row, text)
                                         : row.compare(0, text.size(), text) == 0;
            if (hit) return static_cast<int>(r);
        }
    return -2;
}

}  // namespace

UserAction ScriptedFrontEnd::NextAction(const Dialog& dlg) {
    using K = UserAction::Kind;
    UserAction a;
    // An "answer" line at the head is left for a message box. The dialog instead gets an Escape
    // flagged scriptOut, which RunModal counts.
    if (next_ >= actions_.size() || actions_[next_].verb == "answer") {
        a.kind = K::Escape;
        a.scriptOut = true;
        return a;
    }
    const Line& l = actions_[next_++];
    a.id = l.id;
    a.text = l.text;
    if (l.verb == "click") {
        a.kind = K::Click;
        // A button that cannot be found by text resolves to -1, and Usable then notes it.
        if (l.hasText) a.id = ButtonNamed(dlg, l.text);
    } else if (l.verb == "select") {
        a.kind = K::Select;
        a.row = l.hasText ? RowNamed(dlg, l.id, l.text) : l.row;
    } else if (l.verb == "type") {
        a.kind = K::Type;
    } else {
        a.kind = l.verb == "return" ? K::Return : l.verb == "close" ? K::Close : K::Escape;
    }
    return a;
}

// ------------------------------------------------------------- the UI core

UserInterface::UserInterface() {
    // The transcript path is read in both branches, and read before the script errors are noted,
    // so those errors reach the file.
    const char* script = std::getenv("QMX_UI_SCRIPT");
    if (script && *script) {
        auto fe = ScriptedFrontEnd::FromFile(script);
        // The errors are copied out before fe is moved into frontEnd_.
        std::vector<std::string> errors = fe->Errors();
        frontEnd_ = std::move(fe);
        const char* tr = std::getenv("QMX_UI_TRANSCRIPT");
        if (tr) transcriptFile_ = tr;
        for (const auto& e : errors) Note("note", Fields().Text("text", e).TakeMembers());
    } else {
        frontEnd_ = std::make_unique<ScriptedFrontEnd>("");
        const char* tr = std::getenv("QMX_UI_TRANSCRIPT");
        if (tr) transcriptFile_ = tr;
    }
    // QMX_UI=terminal: a person answers at the process's terminal instead.
    const char* ui = std::getenv("QMX_UI");
    // The terminal replaces any script. If it cannot open, the front end is kept anyway and
    // reports the reason through CannotShow, so every later box and dialog is refused with a note.
    if (ui && std::string(ui) == "terminal") {
        frontEnd_ = TerminalFrontEnd::OpenControllingTerminal();
        const std::string why = frontEnd_->CannotShow();
        if (!why.empty())
            std::fprintf(stderr, "QMX_UI=terminal: %s; dialogs and message boxes cannot be shown\n",
                         why.c_str());
    }
}

UserInterface::~UserInterface() {
    // Takes the screen down if shows were still counted at destruction.
    if (shown_ > 0) frontEnd_->ScreenDown();
}

void UserInterface::Up() {
    // The screen comes up only on the first show.
    if (shown_++ == 0) frontEnd_->ScreenUp();
}

void UserInterface::Down() {
    // An extra Down at zero is ignored.
    if (shown_ > 0 && --shown_ == 0) frontEnd_->ScreenDown();
}

void UserInterface::SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd) {
    // A null front end is replaced by an empty script.
    if (!frontEnd) frontEnd = std::make_unique<ScriptedFrontEnd>("");
    if (auto* s = dynamic_cast<ScriptedFrontEnd*>(frontEnd.get()))
        for (const auto& e : s->Errors()) Note("note", Fields().Text("text", e).TakeMembers());
    // The screen moves from the old front end to the new one while something is shown.
    if (shown_ > 0) frontEnd_->ScreenDown();
    frontEnd_ = std::move(frontEnd);
    if (shown_ > 0) frontEnd_->ScreenUp();
    // The new front end gets the full run-out budget.
    scriptOutCount_ = 0;
}

void UserInterface::SetTranscriptFile(const std::string& hostPath) {
    transcriptFile_ = hostPath;
}

void UserInterface::Write(const std::string& line) {
    transcript_.push_back(line);
    // The line is always kept in memory and is also appended to the file when a path is set.
    if (!transcriptFile_.empty()) common::AppendHostLine(transcriptFile_, line);
}

void UserInterface::Note(const std::string& event, const std::string& json) {
    // The event member comes first, followed by the members the caller passes in json.
    Write(Fields().Text("event", event).Members(json).Take());
}

std::string UserInterface::SetCurrentModule(std::string module) {
    // Returns the previous module so the caller can restore it.
    module_.swap(module);
    return module;
}

std::string UserInterface::DialogJson(const Dialog& dlg) {
    std::string controls = "[";
    for (const auto& c : dlg.Controls()) {
        if (controls.size() > 1) controls += ',';
        common::JsonObject o = Fields();
        o.Int("id", c.tmpl.id)
            .Text("kind", KindName(c.tmpl.kind))
            .Text("text", c.text)
            .Bool("visible", c.visible)
            .Bool("enabled", c.enabled);
        // "default" is written only when true. Rows and selection are written only for lists and
        // combo boxes.
        if (c.tmpl.isDefault) o.Bool("default", true);
        if (c.tmpl.kind == ControlKind::ListBox || c.tmpl.kind == ControlKind::ComboBox)
            o.List("rows", c.rows).Int("selection", c.selection);
        controls += o.Take();
    }
    return Fields()
        .Text("dialog", dlg.Title())
        .Int("id", dlg.Template().id)
        .Raw("controls", controls + "]")
        .TakeMembers();
}

int UserInterface::MessageBox(const Dialog* owner, const std::string& text,
                              const std::string& caption, Dword style) {
    MessageBoxView v{text, caption, style, owner};
    std::string note;
    int answer = 0;
    const std::string cannot = frontEnd_->CannotShow();
    // When the front end cannot show, nothing is asked and answer stays 0.
    if (!cannot.empty()) {
        note = "not shown: " + cannot;
    } else {
        {
            const Showing showing(*this);
            answer = frontEnd_->AnswerBox(v, &note);
        }
        bool offered = false;
        // Any answer the front end returns outside the offered set is replaced by the default
        // answer.
        for (int o : BoxAnswers(style)) offered = offered || o == answer;
        if (!offered) {
            note += " (answer not offered; default taken)";
            answer = DefaultAnswer(style);
        }
        // Working is only called when the box was actually shown.
        Working("working on the answer to \"" + caption + "\"");
    }
    Write(Fields()
              .Text("event", "box")
              .Text("module", module_)
              .Text("owner", owner ? owner->Title().c_str() : nullptr)
              .Text("caption", caption)
              .Text("text", text)
              .Text("icon", IconName(style))
              .Int("style", style)
              .Text("answer", AnswerName(answer))
              .Text("by", note)
              .Take());
    return answer;
}

namespace {

void Ignored(UserInterface& ui, const Dialog& dlg, const std::string& why) {
    ui.Note(
        "note",
        Fields().Text("dialog", dlg.Title()).Text("text", "action ignored: " + why).TakeMembers());
}

// The control `id` when it is of one of `kinds` and the user can reach it
// (shown and enabled); null, and a note saying why, when not.
ControlState* Usable(UserInterface& ui, Dialog& dlg, int id,
                     std::initializer_list<ControlKind> kinds) {
    ControlState* s = nullptr;
    // Searches the controls directly instead of calling Find, so a missing id is noted once, as an
    // ignored action. The const_cast lets Apply change the control it targets.
    for (auto& st : const_cast<std::vector<ControlState>&>(dlg.Controls()))
        if (st.tmpl.id == id && id >= 0) s = &st;
    const char* why = nullptr;
    if (!s) {
        Ignored(ui, dlg, "no control " + std::to_string(id));
        return nullptr;
    }
    // The checks run kind, then hidden, then disabled, and only the first failing reason is noted.
    if (std::find(kinds.begin(), kinds.end(), s->tmpl.kind) == kinds.end())
        why = " cannot take it";
    else if (!s->visible)
        why = " is hidden";
    else if (!s->enabled)
        why = " is disabled";
    if (why == nullptr) return s;
    Ignored(ui, dlg, "control " + std::to_string(id) + why);
    return nullptr;
}

void Click(Dialog& dlg, DialogController& c, int id) {
    // OK and Cancel go to their own handlers, and any other id arrives as a Clicked command.
    if (id == kIdOk)
        c.OnOk(dlg);
    else if (id == kIdCancel)
        c.OnCancel(dlg);
    else
        c.OnCommand(dlg, id, DialogController::Notify::Clicked);
}

// Return presses the default button (OK when none is marked), if it can.
void PressDefault(UserInterface& ui, Dialog& dlg, DialogController& c) {
    int target = kIdOk;
    // If several buttons are marked default, the last one wins.
    for (const auto& st : dlg.Controls())
        if (st.tmpl.kind == ControlKind::Button && st.tmpl.isDefault) target = st.tmpl.id;
    const ControlState* s = nullptr;
    for (const auto& st : dlg.Controls())
        if (st.tmpl.id == target) s = &st;
    // The click is refused only when the target exists and is hidden or disabled. A target with no
    // control is still clicked, so OnOk runs.
    if (s && (!s->visible || !s->enabled))
        Ignored(ui, dlg, "default button unavailable");
    else
        Click(dlg, c, target);
}

}  // namespace

void UserInterface::Apply(Dialog& dlg, DialogController& c, const UserAction& a) {
    using K = UserAction::Kind;
    switch (a.kind) {
        case K::Click:
            if (Usable(*this, dlg, a.id, {ControlKind::Button})) Click(dlg, c, a.id);
            break;
        case K::Select:
            if (ControlState* s =
                    Usable(*this, dlg, a.id, {ControlKind::ListBox, ControlKind::ComboBox})) {
                // Row -1 passes this check and clears the selection. SelectionChanged is still
                // sent for it.
                if (a.row < -1 || a.row >= static_cast<int>(s->rows.size())) {
                    Ignored(*this, dlg, "no such row");
                    break;
                }
                // The state changes before OnCommand, so the controller reads the new value.
                s->selection = a.row;
                c.OnCommand(dlg, a.id, DialogController::Notify::SelectionChanged);
            }
            break;
        case K::Type:
            if (ControlState* s = Usable(*this, dlg, a.id, {ControlKind::Edit})) {
                s->text = a.text;
                c.OnCommand(dlg, a.id, DialogController::Notify::TextChanged);
            }
            break;
        case K::Return:
            PressDefault(*this, dlg, c);
            break;
        case K::Escape:
        case K::Close:
            // Escape and Close both reach the controller as OnCancel.
            c.OnCancel(dlg);
            break;
    }
}

static std::string ActionJson(const UserAction& a) {
    using K = UserAction::Kind;
    // Indexed by the enum value, so this order must match the declaration order of
    // UserAction::Kind.
    const char* names[] = {"click", "select", "type", "escape", "close", "return"};
    common::JsonObject o = Fields();
    o.Text("action", names[static_cast<int>(a.kind)]);
    if (a.kind == K::Click || a.kind == K::Select || a.kind == K::Type) o.Int("control", a.id);
    if (a.kind == K::Select) o.Int("row", a.row);
    if (!a.text.empty()) o.Text("value", a.text);
    if (a.scriptOut) o.Text("by", "script ran out");
    return o.TakeMembers();
}

void UserInterface::Working(const std::string& what) {
    // Shown only while something is up and the front end can show.
    if (shown_ > 0 && frontEnd_->CannotShow().empty()) frontEnd_->Working(what);
}

int UserInterface::DoModal(const DialogTemplate& tmpl, DialogController& controller,
                           Dialog* owner) {
    // -1 means the dialog was never shown, so no working message follows.
    const int code = RunModal(tmpl, controller, owner);
    if (code != -1) Working("working on the answer to \"" + tmpl.title + "\"");
    return code;
}

int UserInterface::RunModal(const DialogTemplate& tmpl, DialogController& controller,
                            Dialog* owner) {
    const std::string cannot = frontEnd_->CannotShow();
    if (depth_ >= kMaxNesting || scriptOutCount_ >= kScriptOutBudget || !cannot.empty()) {
        // When several reasons apply, the reason reported is chosen in this order: cannot show,
        // then nested too deep, then run-out budget.
        const std::string why = !cannot.empty()         ? "not shown: " + cannot
                                : depth_ >= kMaxNesting ? "not shown: nested too deep"
                                                        : "not shown: script long run out";
        Note("note", Fields().Text("dialog", tmpl.title).Text("text", why).TakeMembers());
        return -1;
    }
    const Showing showing(*this);
    Dialog dlg(*this, tmpl, owner);
    Note("dialog", Fields()
                       .Text("module", module_)
                       .Text("title", tmpl.title)
                       .Int("id", tmpl.id)
                       .Text("owner", owner ? owner->Title().c_str() : nullptr)
                       .TakeMembers());
    // Counted before OnInit, so dialogs that OnInit opens count toward the nesting limit.
    ++depth_;
    controller.OnInit(dlg);
    while (!dlg.Ended()) {
        Note("state", DialogJson(dlg));
        UserAction a = frontEnd_->NextAction(dlg);
        if (a.scriptOut) ++scriptOutCount_;
        Note("action", Fields().Text("dialog", dlg.Title()).TakeMembers() + "," + ActionJson(a));
        Apply(dlg, controller, a);
        // When a run-out does not end the dialog, it ends with Cancel.
        if (a.scriptOut && !dlg.Ended()) {
            // Nobody is left to answer: a dialog that refuses Escape would wait forever.
            Note("note", Fields()
                             .Text("dialog", dlg.Title())
                             .Text("text", "script ran out; dialog closed with Cancel")
                             .TakeMembers());
            dlg.EndDialog(kIdCancel);
        }
    }
    --depth_;
    Note("end", Fields().Text("title", dlg.Title()).Int("code", dlg.EndCode()).TakeMembers());
    return dlg.EndCode();
}

Dialog* UserInterface::CreateModeless(const DialogTemplate& tmpl) {
    // modeless_ owns the dialog, and the returned pointer stays valid until DestroyModeless.
    modeless_.push_back(std::make_unique<Dialog>(*this, tmpl, nullptr));
    Dialog* d = modeless_.back().get();
    Note("modeless", Fields().Text("what", "create").TakeMembers() + "," + DialogJson(*d));
    Up();  // until it is destroyed
    frontEnd_->ModelessChanged(*d, "create");
    return d;
}

void UserInterface::ShowModeless(Dialog* dlg, bool visible) {
    // A null dialog is ignored. Showing and hiding do not change the show count.
    if (!dlg) return;
    const char* what = visible ? "show" : "hide";
    Note("modeless", Fields().Text("what", what).TakeMembers() + "," + DialogJson(*dlg));
    frontEnd_->ModelessChanged(*dlg, what);
}

void UserInterface::DestroyModeless(Dialog* dlg) {
    for (auto it = modeless_.begin(); it != modeless_.end(); ++it)
        if (it->get() == dlg) {
            // The note and the front end's notice happen before erase, because erase destroys the
            // dialog that dlg points to. A pointer not found in the list is ignored, with no Down.
            Note("modeless",
                 Fields().Text("what", "destroy").Text("dialog", dlg->Title()).TakeMembers());
            frontEnd_->ModelessChanged(*dlg, "destroy");
            modeless_.erase(it);
            Down();
            return;
        }
}

}  // namespace qmx::platform
