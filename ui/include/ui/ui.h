// User interface: message boxes, modal dialogs built from templates and run
// by a controller, modeless windows (Please Wait).
//
// The dialog logic (controller) never talks to a screen: it changes the
// state of its Dialog (texts, visibility, rows, selection) and ends it. A
// FrontEnd shows that state and answers with the user's next action: the
// scripted front end takes the actions from a script, the terminal front
// end (ui/ui_terminal.h) from a person at the keyboard. Every box, every
// dialog state the user sees and every action is written to the transcript
// ($QMX_UI_TRANSCRIPT, JSON lines) whatever the front end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace qmx::platform {

// Message box styles and answers (the Windows values).
inline constexpr Dword kMbOk = 0x0;
inline constexpr Dword kMbOkCancel = 0x1;
inline constexpr Dword kMbAbortRetryIgnore = 0x2;
inline constexpr Dword kMbYesNoCancel = 0x3;
inline constexpr Dword kMbYesNo = 0x4;
inline constexpr Dword kMbRetryCancel = 0x5;
inline constexpr Dword kMbIconStop = 0x10;
inline constexpr Dword kMbIconQuestion = 0x20;
inline constexpr Dword kMbIconExclamation = 0x30;
inline constexpr Dword kMbIconInformation = 0x40;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Control kinds of a template.
enum class ControlKind { Button, Static, Edit, ListBox, ComboBox, GroupBox, Bitmap, Line };

struct ControlTemplate {
    int id = -1;  // -1: no id (static texts, pictures)
    ControlKind kind = ControlKind::Static;
    std::string text;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    bool isDefault = false;            // default push button (Return presses it)
    bool sorted = false;               // list/combo keeps rows sorted (case-insensitive)
    bool visible = true;
    bool enabled = true;
};

struct DialogTemplate {
    int id = 0;  // resource number
    std::string title;
    int cx = 0, cy = 0;
    std::vector<ControlTemplate> controls;
    bool centred = false;
    bool systemMenu = true;
    // What Escape does, as a terminal's key line says it; empty: "Esc
    // cancel". For dialogs whose caller shows them again on Escape.
    std::string escapeKey;
};

// Live state of one control.
struct ControlState {
    ControlTemplate tmpl;
    std::string text;
    bool visible = true;
    bool enabled = true;
    std::vector<std::string> rows;  // list box / combo box
    int selection = -1;             // -1: none
    bool checked = false;           // button pushed/checked state
};

class UserInterface;

// A dialog (modal or modeless) while it is up. Controllers change it;
// front ends read it. Unknown control ids are ignored (and written to
// the transcript as a note), never a crash.
class Dialog {
  public:
    Dialog(UserInterface& ui, DialogTemplate tmpl, Dialog* owner);

    const DialogTemplate& Template() const { return tmpl_; }
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }
    Dialog* Owner() const { return owner_; }

    std::string GetText(int id) const;
    void SetText(int id, const std::string& text);
    bool IsVisible(int id) const;
    void Show(int id, bool visible);
    bool IsEnabled(int id) const;
    void Enable(int id, bool enabled);
    void SetChecked(int id, bool checked);
    void SetFocus(int id) { focus_ = id; }
    int Focus() const { return focus_; }

    // List and combo boxes. AddRow answers the row's index (sorted boxes
    // insert in order). SetSelection(-1) clears it.
    void ResetRows(int id);
    int AddRow(int id, const std::string& row);
    void DeleteRow(int id, int index);
    int RowCount(int id) const;
    std::string RowText(int id, int index) const;
    int Selection(int id) const;
    void SetSelection(int id, int index);

    // Ends a modal dialog with `code` once the current handler returns.
    void EndDialog(int code);
    bool Ended() const { return ended_; }
    int EndCode() const { return endCode_; }

    const std::vector<ControlState>& Controls() const { return controls_; }
    ControlState* Find(int id);
    const ControlState* Find(int id) const;
    UserInterface& Ui() { return ui_; }

  private:
    UserInterface& ui_;
    DialogTemplate tmpl_;
    std::string title_;
    Dialog* owner_;
    std::vector<ControlState> controls_;
    int focus_ = -1;
    bool ended_ = false;
    int endCode_ = 0;
};

// What a dialog does. The defaults are those of a plain framework dialog:
// button 1 (and Return without another default button) calls OnOk, which
// ends with kIdOk; button 2, Escape and the close box call OnCancel, which
// ends with kIdCancel; other buttons and list selection changes arrive in
// OnCommand.
class DialogController {
  public:
    virtual ~DialogController() = default;
    // Before the dialog is first shown; false means "I set the focus".
    // Answer -1 through EndDialog(-1) when initialisation fails.
    virtual bool OnInit(Dialog& dlg) {
        (void)dlg;
        return true;
    }
    virtual void OnOk(Dialog& dlg) { dlg.EndDialog(kIdOk); }
    virtual void OnCancel(Dialog& dlg) { dlg.EndDialog(kIdCancel); }
    enum class Notify { Clicked, SelectionChanged, TextChanged };
    virtual void OnCommand(Dialog& dlg, int id, Notify what) {
        (void)dlg;
        (void)id;
        (void)what;
    }
};

// One user action, as a front end reports it.
struct UserAction {
    enum class Kind { Click, Select, Type, Escape, Close, Return } kind = Kind::Escape;
    int id = -1;             // control (Click, Select, Type)
    int row = -1;            // Select
    std::string text;        // Type
    bool scriptOut = false;  // the script had no action left for this dialog
};

struct MessageBoxView {
    std::string text, caption;
    Dword style = 0;
    const Dialog* owner = nullptr;
};

// A front end shows what the UI core hands it and reports the user's answers.
class FrontEnd {
  public:
    virtual ~FrontEnd() = default;
    // Answers the button pressed (kIdOk, kIdYes, ...). Set *note to say how
    // the answer came about ("script", "default: script ran out", ...).
    virtual int AnswerBox(const MessageBoxView& box, std::string* note) = 0;
    // The dialog's current state is on screen; the user's next action.
    virtual UserAction NextAction(const Dialog& dlg) = 0;
    // Modeless windows appear, change and go; nothing to answer.
    virtual void ModelessChanged(const Dialog& dlg, const std::string& event) {
        (void)dlg;
        (void)event;
    }
    // The program is busy with `what` ("running <command line>", "working
    // on the answer to \"Confirm Remove\"") while something is up: the
    // screen should say so rather than show the question just answered.
    virtual void Working(const std::string& what) { (void)what; }
    // The first box, dialog or modeless window comes up / the last one goes
    // (calls pair up; nested windows make no further calls).
    virtual void ScreenUp() {}
    virtual void ScreenDown() {}
    // Why this front end cannot show anything; "" when it can. Dialogs then
    // fail as ones that cannot be shown (-1) and boxes answer 0.
    virtual std::string CannotShow() const { return std::string(); }
};

// Actions from a script, one per line ('#' starts a comment; words and
// quoted texts as ui/script_words.h reads them):
//   click <id> | click "<text>"     press a button (text matched without '&' and case)
//   select <id> <row> | select <id> "<row text>"
//   type <id> "<text>"              replace an edit box's text
//   return | escape | close         keys and the close box
//   answer ok|cancel|yes|no|abort|retry|ignore   answer the next message box
// Boxes take "answer" lines; a box whose next line is not one gets its
// default (ok/no/cancel) and the transcript says so. A dialog whose next
// line is an answer, or that finds the script empty, is escaped.
class ScriptedFrontEnd : public FrontEnd {
  public:
    // Parses script text; errors (unknown verbs, bad numbers) are collected
    // in `errors` and those lines skipped.
    explicit ScriptedFrontEnd(const std::string& scriptText);
    static std::unique_ptr<ScriptedFrontEnd> FromFile(const std::string& hostPath);

    int AnswerBox(const MessageBoxView& box, std::string* note) override;
    UserAction NextAction(const Dialog& dlg) override;
    std::size_t Remaining() const { return actions_.size() - next_; }
    const std::vector<std::string>& Errors() const { return errors_; }

    struct Line {
        std::string verb;
        int id = -1;
        int row = -1;
        std::string text;
        bool hasText = false;
    };

  private:
    std::vector<Line> actions_;
    std::size_t next_ = 0;
    std::vector<std::string> errors_;
};

class UserInterface {
  public:
    // Front end: scripted from $QMX_UI_SCRIPT when set, else an empty
    // script (every dialog escaped, every box answered by default).
    // Transcript: $QMX_UI_TRANSCRIPT when set; always kept in memory too.
    UserInterface();
    ~UserInterface();

    void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd);
    FrontEnd& GetFrontEnd() { return *frontEnd_; }
    void SetTranscriptFile(const std::string& hostPath);  // "" writes none

    // A modal message box; answers kIdOk, kIdYes, ... (0 when it cannot be shown).
    int MessageBox(const Dialog* owner, const std::string& text, const std::string& caption,
                   Dword style);

    // Runs a modal dialog to its end and answers its end code; -1 when it
    // cannot be shown. Nested calls from a handler are fine.
    int DoModal(const DialogTemplate& tmpl, DialogController& controller, Dialog* owner = nullptr);

    // Tells the front end that the program is busy with `what`, when
    // something is up (nothing else would show the person that it works).
    void Working(const std::string& what);

    // Modeless windows: created visible and painted; no actions are read.
    Dialog* CreateModeless(const DialogTemplate& tmpl);
    void ShowModeless(Dialog* dlg, bool visible);  // show (and paint) or hide
    void DestroyModeless(Dialog* dlg);

    // The library whose dialogs and resources are current (see the setup
    // libraries' module-state guard); recorded in the transcript.
    // Answers the previous one; swaps rather than copies, so restoring a
    // saved name cannot fail.
    std::string SetCurrentModule(std::string module);
    const std::string& CurrentModule() const { return module_; }

    // Transcript lines written so far (JSON objects, one per line).
    const std::vector<std::string>& Transcript() const { return transcript_; }
    void Note(const std::string& event, const std::string& json);  // raw event line
    // The JSON state of a dialog, as written to the transcript.
    static std::string DialogJson(const Dialog& dlg);

  private:
    int RunModal(const DialogTemplate& tmpl, DialogController& controller, Dialog* owner);
    void Apply(Dialog& dlg, DialogController& c, const UserAction& a);
    void Write(const std::string& line);

    // Counts the windows up, telling the front end when the first comes
    // and the last goes; Showing holds one up for its lifetime.
    void Up();
    void Down();
    struct Showing {
        explicit Showing(UserInterface& ui) : ui_(ui) { ui_.Up(); }
        ~Showing() { ui_.Down(); }
        Showing(const Showing&) = delete;
        Showing& operator=(const Showing&) = delete;
        UserInterface& ui_;
    };

    std::unique_ptr<FrontEnd> frontEnd_;
    int shown_ = 0;
    std::string transcriptFile_;
    std::vector<std::string> transcript_;
    std::vector<std::unique_ptr<Dialog>> modeless_;
    std::string module_;
    int depth_ = 0;
    int scriptOutCount_ = 0;
};

// `s` as the transcript writes it: a JSON string, quotes included, DEL
// escaped too. For readers of transcripts.
std::string JsonQuote(const std::string& s);

// The answers a message box of `style` offers, in the order of its buttons.
std::vector<int> BoxAnswers(Dword style);

}  // namespace qmx::platform
