// The Remove Previous Versions dialog, driven through the scripted front
// end. The operations it calls (removal, services, defaults, clean-up) are
// fakes that record their calls, so every failure path can be reached; the
// Request User ID and Exit Setup dialogs are the library's own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cleanup.h"
#include "defaults.h"
#include "failing_work_buffer.h"
#include "releases.h"
#include "removal.h"
#include "remove_versions_dlg.h"
#include "services.h"
#include "testing/test_machine.h"
#include "testing/testing.h"

using namespace qmx::product;

namespace {

using qmx::platform::JsonQuote;
using qmx::testing::Call;

// The setup directory handed to RunRemovePreviousVersions on every run; the fakes log it, so
// expected lines read "dir=C:\Setup" and "cleanup C:\Setup".
constexpr const char* kSetupDir = "C:\\Setup";
// Used both as an expected entry from Opened() and, by LastState(), to pick this dialog's state
// lines out of the transcript.
constexpr const char* kRpvTitle = "Remove Previous Versions";

// One vendor tree of the registry fixture. `defaults`: nullopt leaves out the
// Defaults key; "<no value>" writes the key without a Release value.
struct Tree {
    // Each name becomes a subkey under Releases, with an ORVROOT value of D:\orvman\<name>. The
    // list is ignored when releasesKey is false.
    std::vector<std::string> releases;
    std::optional<std::string> defaults;
    // False leaves out the Releases key itself, which differs from the key being present with no
    // subkeys; InstallModeWithNothingToOfferShowsNothing covers both.
    bool releasesKey = true;
};

// Builds the REGEDIT4 text for one vendor root. For root "Brynd" with releases {"8.1A"} and
// defaults "8.1A", it gives the Releases key, the Releases\8.1A key with ORVROOT, then
// Features\Defaults with Release="8.1A" and Orvman. With no Releases key and no defaults, it
// returns an empty string.
std::string TreeText(const char* root, const Tree& t) {
    std::string s;
    if (t.releasesKey) {
        s += std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\") + root + "\\Orvell\\Releases]\n\n";
        for (const std::string& r : t.releases) {
            s += std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\") + root + "\\Orvell\\Releases\\" +
                 r + "]\n";
            // The four backslashes in the C++ literal put two into the .reg text, which REGEDIT4
            // value syntax reads as one.
            s += "\"ORVROOT\"=\"D:\\\\orvman\\\\" + r + "\"\n\n";
        }
    }
    if (t.defaults) {
        s += std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\") + root +
             "\\Orvell\\Features\\Defaults]\n";
        // The "<no value>" marker writes the Defaults key header without any values. The
        // RegistryFailuresOfEitherTree cases use this to reach the size-read codes.
        if (*t.defaults != "<no value>")
            s += "\"Release\"=\"" + *t.defaults + "\"\n\"Orvman\"=\"D:\\\\orvman\"\n";
        s += "\n";
    }
    return s;
}

// Emits one header, then the Brynd tree and then the Veldmark tree. Either part may be empty text.
std::string RegText(const Tree& brynd, const Tree& veldmark) {
    return "REGEDIT4\n\n" + TreeText("Brynd", brynd) + TreeText("Veldmark", veldmark);
}

// Fakes of the operations the dialog calls; each call is logged.
struct Fakes {
    // One line per fake call, in call order. Tests compare the whole vector, so the exact wording,
    // spacing and order of each line below are part of what is checked.
    std::vector<std::string> log;
    // Looked up with count() before operator[], so a release with no entry is never inserted and
    // gets the success code.
    std::map<std::string, int> removeRc;    // by release; default kRemoveVersionOk
    std::map<std::string, int> stopRc;      // by release; default kStopDone
    // Reported through *was only when the stop succeeds. A release missing from the map counts as
    // not running, and then the dialog asks no restart question for it.
    std::map<std::string, int> wasRunning;  // by release: servers found running
    // The remaining codes start at success. Each failure-path test changes exactly one of them to
    // stop the sequence at that step.
    int startRc = kStartDone;
    int orvmanRc = kOrvmanPathOk;
    int setDefaultRc = kSetDefaultOk;
    int clearRc = kClearDefaultOk;
    int cleanUpRc = kCleanUpOk;

    // Starts from RpvCalls::Library(), so any member not replaced here keeps what that call
    // supplies. The lambdas capture this. Run rebuilds calls_ after each test has arranged fakes_,
    // so the maps and codes set before Run are the ones seen.
    RpvCalls Calls() {
        RpvCalls c = RpvCalls::Library();
        c.removeVersion = [this](int clean, const char* rel, const char* dir, int overwrite,
                                 int full, int isDefault, const char* user) {
            log.push_back("remove " + std::string(rel) + " clean=" + std::to_string(clean) +
                          " dir=" + dir + " overwrite=" + std::to_string(overwrite) +
                          " full=" + std::to_string(full) +
                          " default=" + std::to_string(isDefault) + " user=" + user);
            return removeRc.count(rel) ? removeRc[rel] : kRemoveVersionOk;
        };
        // *was is cleared before the outcome is known, so a failed stop never reports servers as
        // running. A stopRc entry equal to kStopDone behaves like no entry.
        c.stopServices = [this](const char* rel, int* was) -> int {
            log.push_back("stop " + std::string(rel));
            *was = 0;
            if (stopRc.count(rel) && stopRc[rel] != kStopDone) return stopRc[rel];
            *was = wasRunning.count(rel) ? wasRunning[rel] : 0;
            return kStopDone;
        };
        c.startServices = [this](const char* rel) {
            log.push_back("start " + std::string(rel));
            return startRc;
        };
        // On failure the output buffer is set to an empty string before the code is returned. The
        // size the dialog passes is logged, which is how tests see "size=200".
        c.getOrvmanPath = [this](char* out, const char* rel, int size, const char* version) -> int {
            log.push_back("orvman " + std::string(rel) + " " + version +
                          " size=" + std::to_string(size));
            if (orvmanRc != kOrvmanPathOk) {
                out[0] = '\0';
                return orvmanRc;
            }
            // snprintf writes at most size bytes including the terminator, so the fixed path is
            // cut short if size is too small.
            std::snprintf(out, static_cast<std::size_t>(size), "D:\\orvman");
            return kOrvmanPathOk;
        };
        // old is the previous default as the dialog passes it. It is empty when no tree had a
        // default, as in the "old=" line of SetDefaultOfOldReleaseClearsTheOtherTree.
        c.setDefaultVersion = [this](const char* orvman, const char* rel, const char* old,
                                     const char* user) {
            log.push_back("setdefault " + std::string(orvman) + " " + rel + " old=" + old +
                          " user=" + user);
            return setDefaultRc;
        };
        // Logs the root name the dialog asks to clear, "Brynd" or "Veldmark", so tests can tell
        // which tree was chosen.
        c.clearUnusedTree = [this](const char* root) {
            log.push_back("clear " + std::string(root));
            return clearRc;
        };
        c.globalCleanUp = [this](const char* dir) {
            log.push_back("cleanup " + std::string(dir));
            return cleanUpRc;
        };
        return c;
    }
};

// Each test declares its registry with Machine, loads a script, and runs the dialog once per
// Machine. It then inspects the transcripts and fakes_.log.
class RemoveVersionsTest : public ::testing::Test {
  protected:
    // tm_ is an optional so loops can rebuild the machine per case. emplace destroys the previous
    // one, together with its transcript and injected faults.
    void Machine(const Tree& brynd, const Tree& veldmark) { tm_.emplace(RegText(brynd, veldmark)); }
    // current is the release being installed (empty in full-uninstall runs), and full selects
    // full-uninstall (1) or install mode (0). An empty user makes the dialog ask for one. The
    // version argument is fixed. The script must be loaded before the call, because the dialog
    // consumes it while running.
    int Run(const char* current, int full, const char* user, const std::string& script) {
        tm_->Script(script);
        calls_ = fakes_.Calls();
        return RunRemovePreviousVersions(current, kSetupDir, full, "T9.0.0.0", user, calls_);
    }
    // Message boxes shown during the run, one JSON line each. Tests match caption, text, icon and
    // owner fields inside them.
    std::vector<std::string> Boxes() { return tm_->Transcript("box"); }
    // Titles of opened dialogs, in order. Each title is the text between "title":" and the next
    // quote, and 9 is the length of that opening pattern, so a line containing "title":"Confirm
    // Remove" yields Confirm Remove.
    std::vector<std::string> Opened() {
        std::vector<std::string> titles;
        for (const std::string& line : tm_->Transcript("dialog")) {
            const std::size_t at = line.find("\"title\":\"");
            titles.push_back(line.substr(at + 9, line.find('"', at + 9) - at - 9));
        }
        return titles;
    }
    // The last state of the Remove Previous Versions dialog the user saw.
    std::string LastState() {
        // Stays empty if the dialog never recorded a state, so every Has() on the result then
        // fails.
        std::string last;
        for (const std::string& line : tm_->Transcript("state")) {
            // Matches only state lines whose dialog field is this title. States of Confirm Remove,
            // Request User ID and the other dialogs are skipped.
            if (line.find(std::string("\"dialog\":\"") + kRpvTitle + "\"") != std::string::npos)
                last = line;
        }
        return last;
    }
    // Builds the expected "rows":[...] fragment with each row passed through JsonQuote and joined
    // by commas. Rows({"9.1"}) therefore matches a list holding exactly that one row and nothing
    // more.
    static std::string Rows(std::initializer_list<std::string> rows) {
        std::string s = "\"rows\":[";
        bool first = true;
        for (const std::string& r : rows) {
            s.append(first ? "" : ",").append(JsonQuote(r));
            first = false;
        }
        return s + "]";
    }
    // The fragment ends after the enabled field, without a closing brace, so it matches the start
    // of a button object whatever follows. The ids used are 1 Next, 2 Cancel or Close, 1007 Back,
    // 1008 Set Default and 1009 Delete.
    static std::string Button(int id, const std::string& text, bool visible, bool enabled) {
        return "{\"id\":" + std::to_string(id) +
               ",\"kind\":\"button\",\"text\":" + JsonQuote(text) +
               ",\"visible\":" + (visible ? "true" : "false") +
               ",\"enabled\":" + (enabled ? "true" : "false");
    }

    std::optional<qmx::testing::TestMachine> tm_;
    Fakes fakes_;
    // Kept as a member and reassigned on each Run, so the RpvCalls passed to the dialog lives as
    // long as the fixture.
    RpvCalls calls_;
};

// Substring test used for all transcript checks. Fragments must therefore be specific enough not
// to match elsewhere in a line.
bool Has(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Install mode returns kRpvNothingToOffer without opening a dialog or box when no release besides
// the current one is registered.
TEST_F(RemoveVersionsTest, InstallModeWithNothingToOfferShowsNothing) {
    struct Case {
        const char* name;
        Tree brynd, veldmark;
    };
    const Case cases[] = {
        {"only the release being installed", {{}, std::nullopt}, {{"9.0"}, std::string("9.0")}},
        {"no Releases key in either tree", {{}, std::nullopt, false}, {{}, std::nullopt, false}},
        {"empty Releases keys", {{}, std::nullopt}, {{}, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(c.brynd, c.veldmark);
        // The empty script works only because nothing is shown. Any prompt would find no input.
        EXPECT_EQ(kRpvNothingToOffer, Run("9.0", 0, "admin", ""));
        EXPECT_TRUE(Opened().empty());
        EXPECT_TRUE(Boxes().empty());
    }
}

// Install mode lists releases other than the current one. Set Default is hidden, Delete is shown
// but disabled until a row is selected, Back and Next are present, and button 2 reads Cancel.
TEST_F(RemoveVersionsTest, InstallModeOffersOtherReleasesWithInstallButtons) {
    Machine({{"8.1A"}, std::nullopt}, {{"9.0"}, std::nullopt});
    EXPECT_EQ(kRpvNext, Run("9.0", 0, "admin", "click 1\n"));
    const std::string state = LastState();
    EXPECT_TRUE(Has(state, Rows({"8.1A"}))) << state;
    EXPECT_TRUE(Has(state, JsonQuote(kRpvExplanationInstall))) << state;
    EXPECT_TRUE(Has(state, Button(1008, "&Set Default", false, false))) << state;
    EXPECT_TRUE(Has(state, Button(1009, "&Delete", true, false))) << state;
    EXPECT_TRUE(Has(state, Button(1007, "< &Back", true, true))) << state;
    EXPECT_TRUE(Has(state, Button(1, "&Next >", true, true))) << state;
    EXPECT_TRUE(Has(state, Button(2, "Cancel", true, true))) << state;
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RemoveVersionsTest, InstallModeEndCodes) {
    struct Case {
        const char* script;
        int result;
        std::vector<std::string> dialogs;
    };
    // Exit Setup belongs to the library. In these scripts, its button 2 confirms the exit
    // (kRpvCancel) and its button 1 resumes the dialog. Escape opens it just as Cancel does, and
    // Return acts as Next.
    const Case cases[] = {
        {"click 1\n", kRpvNext, {kRpvTitle}},
        {"click 1007\n", kRpvBack, {kRpvTitle}},
        {"click 2\nclick 2\n", kRpvCancel, {kRpvTitle, "Exit Setup"}},  // Exit Setup
        {"escape\nclick 1\nclick 1007\n",
         kRpvBack,
         {kRpvTitle, "Exit Setup"}},  // Resume, then Back
        {"return\n", kRpvNext, {kRpvTitle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Machine({{"8.1A"}, std::nullopt}, {{"9.0"}, std::nullopt});
        EXPECT_EQ(c.result, Run("9.0", 0, "admin", c.script));
        EXPECT_EQ(c.dialogs, Opened());
        // None of these endings touches removal, services or defaults.
        EXPECT_TRUE(fakes_.log.empty());
    }
}

// Full uninstall with a non-empty current release is refused up front with one stop-icon box, and
// no dialog opens.
TEST_F(RemoveVersionsTest, FullUninstallWithCurrentReleaseIsRefused) {
    Machine({{"8.1A"}, std::nullopt}, {{}, std::nullopt});
    EXPECT_EQ(kRpvBadParameters, Run("9.0", 1, "admin", ""));
    const auto boxes = Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_TRUE(Has(boxes[0], "\"caption\":\"RemovePreviousVersions\""));
    EXPECT_TRUE(Has(boxes[0],
                    JsonQuote("Invalid parameter combination\nlpszCurrentRelease must be an empty "
                              "string when bEnableFullUninstall is set TRUE")));
    EXPECT_TRUE(Has(boxes[0], "\"icon\":\"stop\""));
    EXPECT_TRUE(Opened().empty());
}

TEST_F(RemoveVersionsTest, RegistryFailuresOfEitherTree) {
    struct Case {
        const char* name;
        Tree brynd, veldmark;
        int result;
        const char* box;  // null: no box
    };
    // Differing defaults in the two trees produce a box; the text has two spaces between the
    // releases. A Defaults key lacking Release produces a tree-specific size code and no box.
    const Case cases[] = {
        {"defaults disagree",
         {{"8.1A"}, std::string("8.1A")},
         {{"9.0"}, std::string("9.0")},
         kRpvDefaultsDiffer,
         "RemovePreviousVersions -- Default versions in NT Registry do not match: 8.1A  9.0\n"
         "Use 'regedit' to resolve the problem"},
        {"Brynd Defaults without Release",
         {{"8.1A"}, std::string("<no value>")},
         {{"9.0"}, std::nullopt},
         kRpvBryndDefaultSize,
         nullptr},
        {"Veldmark Defaults without Release",
         {{"8.1A"}, std::nullopt},
         {{"9.0"}, std::string("<no value>")},
         kRpvVeldmarkDefaultSize,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(c.brynd, c.veldmark);
        // Full uninstall with an empty current release, so both trees are scanned before any
        // dialog appears.
        EXPECT_EQ(c.result, Run("", 1, "admin", ""));
        EXPECT_TRUE(Opened().empty());
        const auto boxes = Boxes();
        if (c.box == nullptr) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_TRUE(Has(boxes[0], JsonQuote(c.box))) << boxes[0];
        }
    }
}

TEST_F(RemoveVersionsTest, RegistryReadFailuresAreReportedPerTree) {
    struct Case {
        const char* key;
        const char* op;
        int result;
    };
    const Case cases[] = {
        {"SOFTWARE\\Brynd\\Orvell\\Releases", "QueryInfo", kRpvBryndKeyInfo},
        {"SOFTWARE\\Veldmark\\Orvell\\Releases", "QueryInfo", kRpvVeldmarkKeyInfo},
        {"SOFTWARE\\Brynd\\Orvell\\Releases", "EnumKey", kRpvBryndEnumFailed},
        {"SOFTWARE\\Veldmark\\Orvell\\Releases", "EnumKey", kRpvVeldmarkEnumFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::string("8.1A")});
        // Makes the named operation on that key fail with status 5. Each key and operation maps to
        // its own tree-specific result code.
        tm_->registry()->InjectFault(c.key, c.op, 5);
        EXPECT_EQ(c.result, Run("", 1, "admin", ""));
        EXPECT_TRUE(Opened().empty());
        // Checks that every registry handle opened during the scan is closed again on each failure
        // path.
        EXPECT_EQ(0u, tm_->registry()->OpenHandles());
    }
}

TEST_F(RemoveVersionsTest, DefaultReadFailingAfterItsSizeIsReportedPerTree) {
    // The size of Release can be read but the value itself cannot.
    const struct {
        const char* root;
        int result;
    } cases[] = {{"Brynd", kRpvBryndDefaultRead}, {"Veldmark", kRpvVeldmarkDefaultRead}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::string("8.1A")});
        const std::string defaults =
            std::string("SOFTWARE\\") + c.root + "\\Orvell\\Features\\Defaults";
        // The predicate returns 5 only for the data-reading query of Release under this tree's
        // Defaults key, and 0 (no fault) for every other call. The size query therefore succeeds
        // and only the read that follows fails.
        tm_->registry()->faults.Add([defaults](const Call& call) -> qmx::platform::Dword {
            return call.op == "QueryValue" && call.withData && call.name == "Release" &&
                           call.path == defaults
                       ? 5
                       : 0;
        });
        EXPECT_EQ(c.result, Run("", 1, "admin", ""));
        EXPECT_TRUE(Opened().empty());
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(RemoveVersionsTest, OutOfMemoryIsReportedPerTree) {
    // Buffers in scan order: Brynd names, Brynd default, Veldmark names,
    // Veldmark default.
    const struct {
        int skip;
        int result;
        const char* box;
    } cases[] = {{0, kRpvBryndNamesMemory, "Can't malloc to lpBuf"},
                 {1, kRpvBryndDefaultMemory, "Can't malloc to lpszDefaultRelease"},
                 {2, kRpvVeldmarkNamesMemory, "Can't malloc to lpBuf2"},
                 {3, kRpvVeldmarkDefaultMemory, "Can't malloc to lpszDefaultRelease2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::string("8.1A")});
        // skip picks which work buffer in the scan order above fails: 0 is the Brynd name list and
        // 3 is the Veldmark default.
        FailWorkBufferAllocation(c.skip);
        const int result = Run("", 1, "admin", "");
        // Called with -1 right after Run and before any assertion, so an ASSERT that returns early
        // cannot carry the injected failure into the next case.
        FailWorkBufferAllocation(-1);
        EXPECT_EQ(c.result, result);
        EXPECT_TRUE(Opened().empty());
        const auto boxes = Boxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_TRUE(
            Has(boxes[0], "\"caption\":\"RemovePreviousVersions\",\"text\":" + JsonQuote(c.box)))
            << boxes[0];
        EXPECT_EQ(0u, tm_->registry()->OpenHandles());
    }
}

TEST_F(RemoveVersionsTest, DefaultFromOneTreeMarksItsRow) {
    // 8.1A is the Brynd default; Veldmark has no Defaults key at all.
    Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::nullopt});
    // In full mode with a default set, Escape ends the dialog at once with kRpvCancel.
    EXPECT_EQ(kRpvCancel, Run("", 1, "admin", "escape\n"));
    const std::string state = LastState();
    // The default row carries seven spaces and the marker text. A default found in either tree
    // marks its row, even if the other tree has no Defaults key.
    EXPECT_TRUE(Has(state, Rows({"8.1A       (current default version)", "9.0"}))) << state;
    EXPECT_TRUE(Has(state, JsonQuote(kRpvExplanationFullUninstall))) << state;
    // In full mode Set Default is shown, Back and Next are hidden, and button 2 is relabelled
    // &Close.
    EXPECT_TRUE(Has(state, Button(1008, "&Set Default", true, false))) << state;
    EXPECT_TRUE(Has(state, Button(1009, "&Delete", true, false))) << state;
    EXPECT_TRUE(Has(state, Button(1007, "< &Back", false, true))) << state;
    EXPECT_TRUE(Has(state, Button(1, "&Next >", false, true))) << state;
    EXPECT_TRUE(Has(state, Button(2, "&Close", true, true))) << state;
    // A release listed in both trees shows twice; the same default in both is fine.
    Machine({{"8.1A"}, std::string("8.1A")}, {{"8.1A"}, std::string("8.1A")});
    EXPECT_EQ(kRpvCancel, Run("", 1, "admin", "escape\n"));
    EXPECT_TRUE(Has(LastState(), Rows({"8.1A       (current default version)",
                                       "8.1A       (current default version)"})));
}

TEST_F(RemoveVersionsTest, SelectionEnablesTheButtons) {
    Machine({{"8.1A"}, std::nullopt}, {{"9.0"}, std::nullopt});
    // List 1011 holds the Brynd releases first, so index 1 is 9.0, and -1 clears the selection.
    // With no default, Escape asks Confirm Close, and click 1 answers Yes.
    EXPECT_EQ(kRpvCancel, Run("", 1, "admin", "select 1011 1\nselect 1011 -1\nescape\nclick 1\n"));
    const auto states = tm_->Transcript("state");
    // states[0] is the initial view, states[1] follows the selection and states[2] follows the
    // clearing.
    ASSERT_GE(states.size(), 3u);
    EXPECT_TRUE(Has(states[1], Button(1008, "&Set Default", true, true)));
    EXPECT_TRUE(Has(states[1], Button(1009, "&Delete", true, true)));
    EXPECT_TRUE(Has(states[2], Button(1009, "&Delete", true, false)));
}

// Even with neither tree registered, full mode opens the empty dialog. Closing it asks whether to
// remove the product from the system. Yes runs the global clean-up, where a failing code gives
// kRpvCleanUpFailed, and No ends with kRpvCancel without calling it.
TEST_F(RemoveVersionsTest, FullUninstallWithNothingRegisteredOffersCleanUp) {
    struct Case {
        const char* answer;
        int cleanUpRc;
        int result;
        bool cleanedUp;
    };
    const Case cases[] = {{"click 1\n", kCleanUpOk, kRpvAllRemoved, true},
                          {"click 1\n", kCleanUpDirsNotHanded, kRpvCleanUpFailed, true},
                          {"click 2\n", kCleanUpOk, kRpvCancel, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Machine({{}, std::nullopt, false}, {{}, std::nullopt, false});
        // fakes_ persists across loop cases, so it is reset before each one. The empty user is
        // never asked for, because nothing is removed.
        fakes_ = Fakes();
        fakes_.cleanUpRc = c.cleanUpRc;
        // Close ends the empty dialog at once; then the clean-up question.
        EXPECT_EQ(c.result, Run("", 1, "", std::string("click 2\n") + c.answer));
        EXPECT_EQ((std::vector<std::string>{kRpvTitle, "Remove Orvell From System"}), Opened());
        EXPECT_EQ(c.cleanedUp ? std::vector<std::string>{"cleanup C:\\Setup"}
                              : std::vector<std::string>{},
                  fakes_.log);
    }
}

TEST_F(RemoveVersionsTest, DeleteRemovesTheRowAndAsksTheUserOnce) {
    // The list holds 8.1A, 9.0 and 9.1. Once 9.0 is removed, 8.1A is still at index 0, and it is
    // the default, hence default=1 in its remove line.
    Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0", "9.1"}, std::nullopt});
    const char* script =
        "select 1011 1\nclick 1009\n"  // 9.0
        "click 1\n"                    // Confirm Remove: Yes
        "return\n"                     // Request User ID: empty entry, asked again
        "type 1039 \"jsmith\"\nclick 1\n"
        "select 1011 0\nclick 1009\nclick 1\n"  // 8.1A, the default: no second prompt
        "click 2\nclick 2\n";                   // Close, No default: No; then Close, Yes
    // The empty user makes the first confirmed removal ask for an ID. An empty entry is refused
    // and asked again, and "jsmith" is then reused for the second removal without a prompt. The
    // final Yes on the second no-default question is what ends the run.
    EXPECT_EQ(kRpvCancel, Run("", 1, "", std::string(script) + "click 1\n"));
    EXPECT_EQ((std::vector<std::string>{
                  "remove 9.0 clean=1 dir=C:\\Setup overwrite=0 full=1 default=0 user=jsmith",
                  "remove 8.1A clean=1 dir=C:\\Setup overwrite=0 full=1 default=1 user=jsmith"}),
              fakes_.log);
    EXPECT_EQ(
        (std::vector<std::string>{kRpvTitle, "Confirm Remove", "Request User ID", "Request User ID",
                                  "Confirm Remove", "Confirm Close With No Default Orvell",
                                  "Confirm Close With No Default Orvell"}),
        Opened());
    const std::string state = LastState();
    EXPECT_TRUE(Has(state, Rows({"9.1"}))) << state;
    // The last row left is unselected, so Delete is disabled again.
    EXPECT_TRUE(Has(state, Button(1009, "&Delete", true, false)));
    // The questions name the release, and the default one says so.
    const auto states = tm_->Transcript("state");
    bool plain = false, marked = false;
    for (const std::string& s : states) {
        plain = plain || Has(s, JsonQuote("Are you sure you wish to remove Orvell version 9.0 ?"));
        marked = marked ||
                 Has(s, JsonQuote("Are you sure you wish to remove Orvell version 8.1A ?\n\n(It is "
                                  "currently registered as the default version of Orvell)"));
    }
    EXPECT_TRUE(plain);
    EXPECT_TRUE(marked);
}

TEST_F(RemoveVersionsTest, DeclinedOrFailedDeleteKeepsTheRow) {
    Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::nullopt});
    // The 8.1A removal returns kRemoveVersionServersRunning. The dialog reports it in a box owned
    // by the dialog, with the code in parentheses, and keeps the row.
    fakes_.removeRc["8.1A"] = kRemoveVersionServersRunning;
    const char* script =
        "select 1011 1\nclick 1009\nclick 2\n"  // No: nothing removed, selection cleared
        "select 1011 0\nclick 1009\nclick 1\n"  // Yes, but the removal fails
        "answer ok\n"
        "click 2\n";  // the default is still set: Close ends at once
    EXPECT_EQ(kRpvCancel, Run("", 1, "admin", script));
    EXPECT_EQ((std::vector<std::string>{
                  "remove 8.1A clean=1 dir=C:\\Setup overwrite=0 full=1 default=1 user=admin"}),
              fakes_.log);
    const auto boxes = Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_TRUE(
        Has(boxes[0], "\"caption\":\"RemoveVersions\",\"text\":\"RemoveVersion aborted (-7)\""));
    EXPECT_TRUE(Has(boxes[0], std::string("\"owner\":\"") + kRpvTitle + "\""));
    EXPECT_TRUE(Has(LastState(), Rows({"8.1A       (current default version)", "9.0"})));
    const auto states = tm_->Transcript("state");
    // After the No the selection is gone and Delete disabled again.
    bool clearedAfterNo = false;
    for (const std::string& s : states) {
        clearedAfterNo = clearedAfterNo || (Has(s, kRpvTitle) && Has(s, "\"selection\":-1") &&
                                            Has(s, Button(1009, "&Delete", true, false)));
    }
    EXPECT_TRUE(clearedAfterNo);
}

TEST_F(RemoveVersionsTest, DeletingEverythingOffersCleanUp) {
    Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::nullopt});
    // Both deletes select index 0, because removing 8.1A moves 9.0 to the top.
    const char* script =
        "select 1011 0\nclick 1009\nclick 1\n"
        "select 1011 0\nclick 1009\nclick 1\n"
        "click 2\n"   // Close: nothing left, no question
        "click 1\n";  // Remove Orvell From System: Yes
    EXPECT_EQ(kRpvAllRemoved, Run("", 1, "admin", script));
    // Two remove calls, then the clean-up as the last entry.
    EXPECT_EQ(3u, fakes_.log.size());
    EXPECT_EQ("cleanup C:\\Setup", fakes_.log.back());
    EXPECT_EQ((std::vector<std::string>{kRpvTitle, "Confirm Remove", "Confirm Remove",
                                        "Remove Orvell From System"}),
              Opened());
}

TEST_F(RemoveVersionsTest, InstallModeDeleteAndNoCleanUpOffer) {
    Machine({{"8.1A"}, std::nullopt}, {{"9.0"}, std::nullopt});
    // In install mode a confirmed delete removes the release with full=0. Next then ends the run
    // with no clean-up offer.
    EXPECT_EQ(kRpvNext, Run("9.0", 0, "admin", "select 1011 0\nclick 1009\nclick 1\nclick 1\n"));
    EXPECT_EQ((std::vector<std::string>{
                  "remove 8.1A clean=1 dir=C:\\Setup overwrite=0 full=0 default=0 user=admin"}),
              fakes_.log);
    EXPECT_EQ((std::vector<std::string>{kRpvTitle, "Confirm Remove"}), Opened());
}

TEST_F(RemoveVersionsTest, SetDefaultRefusesOldLetteredReleases) {
    struct Case {
        const char* release;
        bool refused;
    };
    // Releases below 8.1C carrying a letter, compared case-insensitively as 8.1b shows, are
    // refused with an information box and no calls. 8.1C and 8.2 are accepted. Their first box is
    // still captioned Set Default but carries a different text.
    const Case cases[] = {
        {"8.1B", true}, {"8.1b", true}, {"8.0A", true}, {"8.1C", false}, {"8.2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        Machine({{c.release}, std::nullopt}, {{}, std::nullopt});
        fakes_ = Fakes();
        EXPECT_EQ(kRpvCancel,
                  Run("", 1, "admin", "select 1011 0\nclick 1008\nanswer ok\nescape\nclick 1\n"));
        const auto boxes = Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_TRUE(Has(boxes[0], "\"caption\":\"Set Default\""));
        EXPECT_TRUE(Has(boxes[0], "\"icon\":\"information\""));
        const std::string refusal = std::string("Unable to set default version to ") + c.release;
        EXPECT_EQ(c.refused, Has(boxes[0], JsonQuote(refusal))) << boxes[0];
        EXPECT_EQ(c.refused, fakes_.log.empty());
    }
}

TEST_F(RemoveVersionsTest, SetDefaultSwitchesAndOffersRestarts) {
    Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::nullopt});
    // Both releases report running servers when stopped, so a restart question is asked for each.
    fakes_.wasRunning["8.1A"] = 1;
    fakes_.wasRunning["9.0"] = 1;
    const char* script =
        "select 1011 1\nclick 1008\n"
        "type 1039 \"jsmith\"\nclick 1\n"  // user id, asked after the orvman lookup
        "answer ok\n"                      // "has been set to 9.0"
        "click 1\n"                        // restart 9.0: Yes
        "click 2\n"                        // restart 8.1A: No
        "click 2\n";                       // Close: a default is set
    // The order checked is: stop the old default's services, look up the orvman path, set the
    // default, clear the Brynd tree because 9.0 lives in Veldmark, then stop 9.0. Restarts are
    // offered for 9.0 first, then 8.1A, and only the Yes starts anything.
    EXPECT_EQ(kRpvCancel, Run("", 1, "", script));
    EXPECT_EQ((std::vector<std::string>{"stop 8.1A", "orvman 9.0 9.0 size=200",
                                        "setdefault D:\\orvman 9.0 old=8.1A user=jsmith",
                                        "clear Brynd", "stop 9.0", "start 9.0"}),
              fakes_.log);
    const auto boxes = Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_TRUE(Has(boxes[0], JsonQuote("The default version of Orvell has been set to 9.0")));
    EXPECT_TRUE(Has(LastState(), Rows({"8.1A", "9.0       (current default version)"})));
    // After a successful switch the default marker moves to 9.0 and the selection is cleared.
    EXPECT_TRUE(Has(LastState(), "\"selection\":-1"));
    std::vector<std::string> restartQuestions;
    for (const std::string& s : tm_->Transcript("state")) {
        for (const char* rel : {"9.0", "8.1A"}) {
            if (Has(s, JsonQuote(
                           std::string("Do you want to restart the services for Orvell version ") +
                           rel)))
                restartQuestions.push_back(rel);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"9.0", "8.1A"}), restartQuestions);
}

TEST_F(RemoveVersionsTest, SetDefaultOfOldReleaseClearsTheOtherTree) {
    Machine({{"8.1C"}, std::nullopt}, {{"9.0"}, std::nullopt});
    // No previous default means no stop before the switch and an empty old. Setting a Brynd
    // release clears the Veldmark tree. 8.1C's stop reports nothing running, so no restart is
    // asked.
    EXPECT_EQ(kRpvCancel, Run("", 1, "admin", "select 1011 0\nclick 1008\nanswer ok\nclick 2\n"));
    EXPECT_EQ((std::vector<std::string>{"orvman 8.1C 8.1C size=200",
                                        "setdefault D:\\orvman 8.1C old= user=admin",
                                        "clear Veldmark", "stop 8.1C"}),
              fakes_.log);
}

TEST_F(RemoveVersionsTest, SetDefaultFailuresLeaveTheDefault) {
    struct Case {
        const char* name;
        // A captureless lambda converts to this function pointer and changes one code in the fresh
        // Fakes.
        void (*arrange)(Fakes&);
        const char* message;
        std::vector<std::string> log;
    };
    // Each failing step ends the switch at that call, so each log stops at the failing entry. One
    // box names the call, its code and the release or tree, and the old default stays marked.
    const Case cases[] = {
        {"old default's servers not stopped",
         [](Fakes& f) { f.stopRc["8.1A"] = kStopDeclined; },
         "Unsuccessful call to \"StopOrvellServices\" returned 3 for 8.1A",
         {"stop 8.1A"}},
        {"no orvman path",
         [](Fakes& f) { f.orvmanRc = kOrvmanPathFailed; },
         "Bad call to \"GetVersionOrvmanPath\" returned -1 for 9.0",
         {"stop 8.1A", "orvman 9.0 9.0 size=200"}},
        {"tools failed",
         [](Fakes& f) { f.setDefaultRc = kSetDefaultOrvmanFailed; },
         "Bad call to \"SetDefaultVersion\" returned -3 for 9.0",
         {"stop 8.1A", "orvman 9.0 9.0 size=200", "setdefault D:\\orvman 9.0 old=8.1A user=admin"}},
        {"unused tree not cleared",
         [](Fakes& f) { f.clearRc = kClearDefaultOrvmanNotSet; },
         "Bad call to \"ClearDefaultEntryInUnusedRegistryTree\" returned -2 for Brynd",
         {"stop 8.1A", "orvman 9.0 9.0 size=200", "setdefault D:\\orvman 9.0 old=8.1A user=admin",
          "clear Brynd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::nullopt});
        fakes_ = Fakes();
        c.arrange(fakes_);
        EXPECT_EQ(kRpvCancel,
                  Run("", 1, "admin", "select 1011 1\nclick 1008\nanswer ok\nclick 2\n"));
        EXPECT_EQ(c.log, fakes_.log);
        const auto boxes = Boxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_TRUE(Has(boxes[0], JsonQuote(c.message))) << boxes[0];
        EXPECT_TRUE(Has(LastState(), Rows({"8.1A       (current default version)", "9.0"})));
    }
}

TEST_F(RemoveVersionsTest, FailedSwitchOffersToRestartTheOldDefault) {
    // The old default's servers were stopped for the switch; when the switch
    // fails they must not be left down without a word.
    Machine({{"8.1A"}, std::string("8.1A")}, {{"9.0"}, std::nullopt});
    // 8.1A's servers were running when stopped, so after the default switch fails, a restart of
    // 8.1A is offered. Answering Yes calls start, and its failure shows a second box.
    fakes_.wasRunning["8.1A"] = 1;
    fakes_.setDefaultRc = kSetDefaultReleaseFailed;
    fakes_.startRc = kStartCannotRun;
    EXPECT_EQ(
        kRpvCancel,
        Run("", 1, "admin", "select 1011 1\nclick 1008\nanswer ok\nclick 1\nanswer ok\nclick 2\n"));
    EXPECT_EQ(
        (std::vector<std::string>{"stop 8.1A", "orvman 9.0 9.0 size=200",
                                  "setdefault D:\\orvman 9.0 old=8.1A user=admin", "start 8.1A"}),
        fakes_.log);
    const auto boxes = Boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_TRUE(
        Has(boxes[1], JsonQuote("Bad call to \"StartOrvellServices\" returned 3 for 8.1A")));
}

TEST_F(RemoveVersionsTest, CloseWithoutDefaultAsks) {
    Machine({{"8.1A"}, std::nullopt}, {{"9.0"}, std::nullopt});
    // No stays, Yes leaves; Return never ends the dialog (no Next button).
    EXPECT_EQ(kRpvCancel, Run("", 1, "admin", "return\nclick 2\nclick 2\nescape\nclick 1\n"));
    EXPECT_EQ((std::vector<std::string>{kRpvTitle, "Confirm Close With No Default Orvell",
                                        "Confirm Close With No Default Orvell"}),
              Opened());
    EXPECT_TRUE(fakes_.log.empty());
}

TEST_F(RemoveVersionsTest, UserIdThatCannotBeHadStopsTheDelete) {
    // The script runs out while the name is asked for: the dialog gives up
    // instead of asking forever, and nothing is removed.
    Machine({{"8.1A"}, std::nullopt}, {{"9.0"}, std::nullopt});
    // With an empty user, the confirmed delete asks for an ID, and the script ends there. The run
    // still returns kRpvCancel and no removal is logged.
    EXPECT_EQ(kRpvCancel, Run("", 1, "", "select 1011 0\nclick 1009\nclick 1\n"));
    EXPECT_TRUE(fakes_.log.empty());
}

}  // namespace
