/*
 * Tests the scripted UI front end, where a text script drives modal dialogs, message boxes and
 * nested dialogs through a dialog controller. Each outcome is checked both in the controller's
 * fields and in the JSON transcript events that TempMachine reads back by kind. A TempMachine
 * installs the script, and machine().ui() consumes it one line per user action. The cases cover
 * clicks on disabled controls, running out of script, malformed lines, quoting rules for typed
 * text, modeless windows and UTF-8 handling in the transcript.
 */
#include <gtest/gtest.h>

#include "testing/testing.h"

using namespace qmx::platform;
using qmx::testing::TempMachine;

namespace {

// The script in the first test clicks 1009 by the text "delete" and still reaches OnCommand, so
// caption lookup ignores case and the ampersand.
DialogTemplate Picker() {
    DialogTemplate t;
    t.id = 200;
    t.title = "Pick";
    t.controls = {
        {1011, ControlKind::ListBox, "", 0, 0, 10, 10, false, false, true, true},
        {1039, ControlKind::Edit, "", 0, 0, 10, 10, false, false, true, true},
        {1009, ControlKind::Button, "&Delete", 0, 0, 10, 10, false, false, true, true},
        {1, ControlKind::Button, "&Next >", 0, 0, 10, 10, true, false, true, true},
        {2, ControlKind::Button, "Cancel", 0, 0, 10, 10, false, false, true, true},
    };
    return t;
}

// A two-button question with no template id set, used both as the nested Exit Setup question and
// as the dialog that is re-shown in a loop.
DialogTemplate YesNo(const std::string& title) {
    DialogTemplate t;
    t.title = title;
    t.controls = {{1, ControlKind::Button, "&Yes", 0, 0, 1, 1, false, false, true, true},
                  {2, ControlKind::Button, "&No", 0, 0, 1, 1, true, false, true, true}};
    return t;
}

// Rows, a Delete that asks first, Cancel that asks a nested question.
struct PickerController : DialogController {
    std::string picked, typed;
    int deleteAnswers = 0;
    // Delete starts disabled, so a click on 1009 before any row is chosen is ignored and written
    // as a note. The second row is longer than the script's "9.0", so a selection matches by
    // prefix.
    bool OnInit(Dialog& d) override {
        for (const char* r : {"8.1A", "9.0       (current default version)"}) d.AddRow(1011, r);
        d.Enable(1009, false);
        return true;
    }
    void OnCommand(Dialog& d, int id, Notify what) override {
        // Delete is enabled only while a row is selected, since Selection returns a negative value
        // when nothing is chosen.
        if (id == 1011 && what == Notify::SelectionChanged) d.Enable(1009, d.Selection(1011) >= 0);
        if (id == 1009) {
            // The box is owned by the dialog, so its transcript event carries owner "Pick" and the
            // row text, for example "Remove 8.1A ?".
            int a = d.Ui().MessageBox(&d, "Remove " + d.RowText(1011, d.Selection(1011)) + " ?",
                                      "Confirm", kMbYesNo | kMbIconQuestion);
            // Only a yes answer removes the row, so deleteAnswers counts confirmed deletions
            // rather than clicks.
            if (a == kIdYes) {
                d.DeleteRow(1011, d.Selection(1011));
                ++deleteAnswers;
            }
        }
    }
    // The edit and the selection are read before EndDialog.
    void OnOk(Dialog& d) override {
        typed = d.GetText(1039);
        picked = d.RowText(1011, d.Selection(1011));
        d.EndDialog(kIdOk);
    }
    void OnCancel(Dialog& d) override {
        // The question runs modally over the picker. Only a Cancel result ends the picker; any
        // other answer, such as the scripted "&Yes", leaves it open and lets the script go on.
        DialogController plain;
        if (d.Ui().DoModal(YesNo("Exit Setup"), plain, &d) == kIdCancel) d.EndDialog(kIdCancel);
    }
};

}  // namespace

TEST(Ui, ScriptDrivesDialogsBoxesAndNestedDialogs) {
    TempMachine tm;
    // Trace: the disabled click gives a note, then 8.1A is selected and deleted after a yes
    // answer, then 9.0 is selected and text is typed. Escape opens Exit Setup, "&Yes" resumes, and
    // return fires OnOk.
    tm.SetUiScript(
        "click 1009            # disabled until a row is chosen: ignored\n"
        "select 1011 \"8.1A\"\n"
        "click \"delete\"\n"
        "answer yes\n"
        "select 1011 \"9.0\"   # prefix of the marked row\n"
        "type 1039 \"jsmith\"\n"
        "escape                # Exit Setup question...\n"
        "click \"&Yes\"        # ...Resume\n"
        "return\n");
    PickerController c;
    EXPECT_EQ(machine().ui().DoModal(Picker(), c), kIdOk);
    EXPECT_EQ(c.deleteAnswers, 1);
    EXPECT_EQ(c.picked, "9.0       (current default version)");
    EXPECT_EQ(c.typed, "jsmith");

    auto boxes = tm.TranscriptEvents("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"owner\":\"Pick\""), std::string::npos);
    EXPECT_NE(boxes[0].find("\"text\":\"Remove 8.1A ?\""), std::string::npos);
    EXPECT_NE(boxes[0].find("\"answer\":\"yes\""), std::string::npos);
    auto notes = tm.TranscriptEvents("note");
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("disabled"), std::string::npos);
    auto ends = tm.TranscriptEvents("end");
    // The nested question ends first with code 1, which is not Cancel, so the picker stays open;
    // the picker's own end comes second.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], "{\"event\":\"end\",\"title\":\"Exit Setup\",\"code\":1}");
}

TEST(Ui, RunningOutOfScriptEscapesAndBoxesTakeTheirDefault) {
    TempMachine tm;
    // The picker's escape leads to Exit Setup, which meets this answer line and is escaped, so the
    // line is left for the first message box.
    tm.SetUiScript("answer no\n");  // a dialog meeting an answer line is escaped
    auto& ui = machine().ui();
    PickerController c;
    // Escape -> Exit Setup (script out -> escaped: Cancel) -> the picker ends with Cancel.
    EXPECT_EQ(ui.DoModal(Picker(), c), kIdCancel);
    EXPECT_EQ(ui.MessageBox(nullptr, "Stop?", "Q", kMbYesNo), kIdNo);  // uses "answer no"
    EXPECT_EQ(ui.MessageBox(nullptr, "Err", "Op", kMbOk | kMbIconStop), kIdOk);
    // With the script empty, a yes/no/cancel box takes Cancel and its event notes that the script
    // ran out.
    EXPECT_EQ(ui.MessageBox(nullptr, "Q", "Q", kMbYesNoCancel), kIdCancel);
    auto boxes = tm.TranscriptEvents("box");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_NE(boxes[1].find("\"icon\":\"stop\""), std::string::npos);
    EXPECT_NE(boxes[2].find("script ran out"), std::string::npos);

    // A caller that keeps re-showing an escaped dialog is stopped with -1.
    DialogController refuse;
    int shown = 0, rc = 0;
    while ((rc = ui.DoModal(YesNo("Request User ID"), refuse)) != -1 && shown < 1000) ++shown;
    EXPECT_EQ(rc, -1);
    EXPECT_LT(shown, 100);
}

TEST(Ui, BadScriptLinesAreReportedAndSkipped) {
    // A click with no target, an unknown verb and an unterminated quote give three errors; only
    // "click 1" stays queued.
    ScriptedFrontEnd fe("click\nwiggle 3\nselect 10 \"open\nclick 1\n");
    EXPECT_EQ(fe.Errors().size(), 3u);
    EXPECT_EQ(fe.Remaining(), 1u);
}

// A UI script writes its texts as the setup engine's scripts do: only \"
// is an escape, so a path keeps its backslashes, and 'text' is taken as
// written.
TEST(Ui, ScriptTextsKeepTheirBackslashes) {
    TempMachine tm;
    const struct {
        const char* line;
        const char* typed;
    } cases[] = {
        {R"(type 1039 "\\host\share\x")", R"(\\host\share\x)"},
        {R"(type 1039 'C:\')", R"(C:\)"},
        {R"(type 1039 "say \"yes\"")", R"(say "yes")"},
    };
    for (const auto& c : cases) {
        // Each run ends with return, so OnOk stores the typed text.
        tm.SetUiScript(std::string(c.line) + "\nreturn\n");
        PickerController picker;
        EXPECT_EQ(machine().ui().DoModal(Picker(), picker), kIdOk) << c.line;
        EXPECT_EQ(picker.typed, c.typed) << c.line;
    }
}

TEST(Ui, ModelessWindowsAreRecorded) {
    TempMachine tm;
    DialogTemplate t;
    t.title = "Please Wait ...";
    t.controls = {{1038, ControlKind::Static, "", 0, 0, 1, 1, false, false, true, true}};
    t.controls[0].text = "The Orvell 9.0 Services are being stopped";
    auto& ui = machine().ui();
    // Create, show and destroy each record one modeless event. The first event carries the static
    // text and the last has what "destroy".
    Dialog* w = ui.CreateModeless(t);
    ui.ShowModeless(w, false);
    ui.DestroyModeless(w);
    auto ev = tm.TranscriptEvents("modeless");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_NE(ev[0].find("being stopped"), std::string::npos);
    EXPECT_NE(ev[2].find("\"what\":\"destroy\""), std::string::npos);
}

// The transcript is UTF-8 JSON: well-formed UTF-8 passes through, any other
// byte (and control characters) is escaped.
TEST(Ui, TranscriptKeepsUtf8AndEscapesOtherBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Stra\xc3\x9f"
         "e",
         "\"Stra\xc3\x9f"
         "e\""},                                                   // 2 bytes
        {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},                  // 3 bytes
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},              // 4 bytes
        {"caf\xe9", "\"caf\\u00e9\""},                             // Latin-1 byte
        {"\xc3", "\"\\u00c3\""},                                   // cut short
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},                        // overlong
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // surrogate
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
        {"\x80x", "\"\\u0080x\""},                                 // stray continuation
        {"a\"b\\\n\x01\x7f", "\"a\\\"b\\\\\\n\\u0001\\u007f\""},   // escapes as before
    };
    // JsonQuote adds the surrounding quotes as well as escaping the contents.
    for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out) << c.in;

    TempMachine tm;
    // Valid UTF-8 in both the text and the caption must reach the box event unescaped.
    machine().ui().MessageBox(nullptr,
                              "Gr\xc3\xb6\xc3\x9f"
                              "e",
                              "Caf\xc3\xa9", kMbOk);
    auto boxes = tm.TranscriptEvents("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"text\":\"Gr\xc3\xb6\xc3\x9f"
                            "e\""),
              std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[0].find("\"caption\":\"Caf\xc3\xa9\""), std::string::npos) << boxes[0];
}
