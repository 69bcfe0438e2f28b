// The Remove Previous Versions dialog and its export.
#include "remove_versions_dlg.h"

#include <cstdlib>
#include <cstring>

#include "cleanup.h"
#include "common/text.h"
#include "defaults.h"
#include "drive_utils.h"
#include "product.h"
#include "regread.h"
#include "releases.h"
#include "removal.h"
#include "service_dialogs.h"
#include "services.h"
#include "setup_common/request_user_id.h"
#include "setup_common/setup_common.h"
#include "work_buffer.h"

namespace qmx::product {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::Dialog;
using platform::DialogTemplate;
using platform::Dword;

// Shown when bEnableFullUninstall is exactly 1 (see FillDialog). It names Set Default and Close
// because OnInit hides Back and Next in that mode and relabels Cancel as Close.
const char* const kRpvExplanationFullUninstall =
    "Setup has detected the following versions of Orvell on this computer.\n\n"
    "Select a version from the list then  \"Delete\"  to remove it, or  \"Set Default\"  to "
    "register "
    "it as the default version.\n\n"
    "Click \"Close\" when all versions no longer required have been removed.";
// Shown for any other bEnableFullUninstall value. OnInit then hides Set Default, so the text names
// only Delete and Next.
const char* const kRpvExplanationInstall =
    "Setup has detected the following versions of Orvell on this computer.\n\n"
    "Select a version from the list then  \"Delete\"  to remove it.\n\n"
    "Click \"Next\" when all versions no longer required have been removed.";

namespace {

// Label used in traces, error boxes and the OperationTrace of a run.
constexpr const char* kRpvName = "RemovePreviousVersions";
// Trace location that OnDelete passes to EnsureUserId.
constexpr const char* kDlgName = "CRemoveVersionsDlg";

// The small Yes/No dialogs share one layout: picture, text, "&Yes" (1, OK)
// and "&No" (2, Cancel, the default button).
DialogTemplate YesNoTemplate(int resource, const std::string& title, int textId,
                             const std::string& text) {
    DialogTemplate t;
    // The resource id is the only part of the template that differs between the three Yes/No
    // dialogs, apart from the title and the static text.
    t.id = resource;
    t.title = title;
    t.cx = 229;
    t.cy = 110;
    // A textId of -1 leaves the text unaddressed, so it is fixed in the template. ConfirmRemoveDlg
    // instead passes kIdcConfirmText with empty text, and its controller fills that control in.
    t.controls = {
        Control(-1, ControlKind::Bitmap, "", 3, 7, 27, 26),
        Control(textId, ControlKind::Static, text, 35, 14, 179, 60),
        Control(1, ControlKind::Button, "&Yes", 58, 84, 41, 14),
        Control(2, ControlKind::Button, "&No", 118, 84, 41, 14, true),
    };
    return t;
}

// The registry scan of one vendor tree. The failure codes of the Brynd tree
// are those of the first column, the Veldmark tree's those of the second.
struct TreeCodes {
    // Vendor tree name passed to ReleasesKeyPath and DefaultsKeyPath.
    const char* rootKey;
    // Result codes answered by ScanTree and ReadDefaultRelease, each for one kind of failed read.
    int queryInfo, mallocNames, enumKeys, valueSize, mallocDefault, valueRead;
    // Buffer names shown in the "Can't malloc to" box, one for subkey names and one for the
    // default release.
    const char* namesBuf;
    const char* defaultBuf;
};
// Scanned first by FindInstalledReleases, so its release names come before the Veldmark ones in
// the found list.
constexpr TreeCodes kBrynd{"Brynd",
                           kRpvBryndKeyInfo,
                           kRpvBryndNamesMemory,
                           kRpvBryndEnumFailed,
                           kRpvBryndDefaultSize,
                           kRpvBryndDefaultMemory,
                           kRpvBryndDefaultRead,
                           "lpBuf",
                           "lpszDefaultRelease"};
constexpr TreeCodes kVeldmark{"Veldmark",
                              kRpvVeldmarkKeyInfo,
                              kRpvVeldmarkNamesMemory,
                              kRpvVeldmarkEnumFailed,
                              kRpvVeldmarkDefaultSize,
                              kRpvVeldmarkDefaultMemory,
                              kRpvVeldmarkDefaultRead,
                              "lpBuf2",
                              "lpszDefaultRelease2"};

// A read of the scan that failed: traced as `what`; answers `code`.
int ScanFailed(int code, const char* what) {
    // Traces only and shows no box, unlike ScanNoMemory and KeyNotReadable.
    TraceF("%s -- %s", kRpvName, what);
    return code;
}

// A work buffer of the scan that could not be had, named in a box; answers
// `code`.
int ScanNoMemory(int code, const char* buffer) {
    return FailWithBox(code, Format("Can't malloc to %s", buffer), kRpvName);
}

// Reads the tree's default release into `strDefault`; a tree without the
// Defaults key leaves it empty, one whose key cannot be opened fails as a
// size query would, with a box.
int ReadDefaultRelease(const TreeCodes& tree, std::string& strDefault) {
    const std::string defaultsPath = DefaultsKeyPath(tree.rootKey);
    KeyStringRead release = ReadKeyString(defaultsPath, "Release");
    // A missing Defaults key is not an error. The trace reports code 2 and strDefault keeps
    // whatever it held, which is empty as FindInstalledReleases passes it.
    if (release.opened.state == RegPresence::kMissing) {
        TraceF("%s --  RegOpenKeyEx failed (2) %s", kRpvName, defaultsPath.c_str());
        return 0;
    }
    // A Defaults key that exists but cannot be opened reports the size-query code, not a separate
    // one.
    if (release.opened.state == RegPresence::kFailed)
        return KeyNotReadable(tree.valueSize, kRpvName, defaultsPath, release.opened.code);
    switch (release.read.failedAt) {
        case StringRead::kNone:
            strDefault = std::move(release.read.value);
            return 0;
        case StringRead::kSize:
            return ScanFailed(tree.valueSize, "Bad call to RegQueryValueEx");
        case StringRead::kMemory:
            return ScanNoMemory(tree.mallocDefault, tree.defaultBuf);
        // A failed value read breaks out to the valueRead failure after the switch. So would any
        // value of failedAt not listed here.
        case StringRead::kValue:
            break;
    }
    return ScanFailed(tree.valueRead, "Bad call to RegQueryValueEx");
}

// Adds the names of the tree's releases to `found`, then reads its default.
// A tree without a Releases key has no releases and its default is not
// looked for; one whose Releases key cannot be opened fails as one that
// cannot be queried, with a box.
int ScanTree(const TreeCodes& tree, std::vector<std::string>& found, std::string& strDefault) {
    const std::string releasesPath = ReleasesKeyPath(tree.rootKey);
    // ListSubkeys appends the names straight into `found`, so both trees' releases collect in one
    // vector.
    const KeySubkeyNames releases =
        ListSubkeys(releasesPath, platform::kKeyQueryValue | platform::kKeyEnumerateSubKeys, found);
    if (releases.opened.state == RegPresence::kMissing) {
        TraceF("%s -- Unable to open the key  %s  (may not exist)", kRpvName, releasesPath.c_str());
        return 0;
    }
    if (releases.opened.state == RegPresence::kFailed)
        return KeyNotReadable(tree.queryInfo, kRpvName, releasesPath, releases.opened.code);
    switch (releases.listed) {
        case SubkeyNames::kOk:
            // The default release is read only after the subkeys were listed successfully.
            return ReadDefaultRelease(tree, strDefault);
        case SubkeyNames::kNoKeyInfo:
            return ScanFailed(tree.queryInfo, "Bad call to RegQueryInfoKey (1)");
        case SubkeyNames::kNoMemory:
            return ScanNoMemory(tree.mallocNames, tree.namesBuf);
        case SubkeyNames::kEnumFailed:
            break;
    }
    return ScanFailed(tree.enumKeys, "Bad call to RegEnumKeyEx");
}

}  // namespace

// Binds each RpvCalls entry to the library's own functions. RemovePreviousVersions builds this
// table once and hands it to RunRemovePreviousVersions.
RpvCalls RpvCalls::Library() {
    RpvCalls c;
    c.removeVersion = RemoveVersion;
    c.stopServices = StopOrvellServices;
    c.startServices = StartOrvellServices;
    c.getOrvmanPath = GetVersionOrvmanPath;
    c.setDefaultVersion = SetDefaultVersion;
    c.clearUnusedTree = ClearDefaultEntryInUnusedRegistryTree;
    c.globalCleanUp = GlobalOrvellCleanUp;
    // Adapts PromptForUserId, which takes the string's address, to the reference-taking signature
    // the dialog calls.
    c.requestUserId = [](std::string& strUserID, Dialog* owner) {
        return setup::PromptForUserId(&strUserID, owner);
    };
    c.exitSetup = [](Dialog* owner) { return DoExitSetupDialog(owner); };
    return c;
}

bool IsReleaseRefusedAsDefault(const std::string& release) {
    // Only exact, case-sensitive matches are refused, which is why both cases are listed. For
    // example, "8.1b" is refused, but "8.1c" and " 8.1b" are not.
    static const char* const kRefused[] = {"8.0A", "8.0a", "8.1A", "8.1a", "8.1B", "8.1b"};
    for (const char* r : kRefused) {
        if (release == r) return true;
    }
    return false;
}

int ConfirmRemoveDlg(const std::string& question, const Dialog* owner) {
    // The template's text is empty; the controller writes `question` into kIdcConfirmText. Callers
    // treat only kIdOk (the "&Yes" button) as consent.
    QuestionDialog controller(kIdcConfirmText, question);
    // DoModal takes a non-const owner, hence the const_cast.
    return platform::machine().ui().DoModal(
        YesNoTemplate(161, "Confirm Remove", kIdcConfirmText, ""), controller,
        const_cast<Dialog*>(owner));
}

int RemoveOrvellFromSystemDlg() {
    // Shown with no owner window, after the main dialog has closed.
    DialogTemplate t = YesNoTemplate(162, "Remove Orvell From System", -1,
                                     "There are no versions of Orvell installed on this system.\n\n"
                                     "Do you wish to remove all remaining components of Orvell?");
    platform::DialogController controller;
    return platform::machine().ui().DoModal(t, controller, nullptr);
}

int ConfirmCloseNoDefaultDlg(const Dialog* owner) {
    // Used only by OnCancel in full-uninstall mode, when releases remain but none is the default.
    DialogTemplate t = YesNoTemplate(
        163, "Confirm Close With No Default Orvell", -1,
        "No Default Version of Orvell has been set.\n\nDo you still wish to exit this program?");
    platform::DialogController controller;
    return platform::machine().ui().DoModal(t, controller, const_cast<Dialog*>(owner));
}

// Set Default and Delete start disabled in OnInit. Back, Next and Set Default are shown or hidden
// there according to the mode.
DialogTemplate CRemoveVersionsDlg::Template() {
    DialogTemplate t;
    t.id = 160;
    t.title = "Remove Previous Versions";
    t.cx = 333;
    t.cy = 185;
    t.controls = {
        Control(-1, ControlKind::Bitmap, "", 8, 8, 83, 140),
        Control(kIdcRpvExplanation, ControlKind::Static, "", 100, 8, 225, 64),
        Control(kIdcRpvVersionList, ControlKind::ListBox, "", 100, 76, 225, 72),
        Control(-1, ControlKind::Line, "", 8, 154, 317, 1),
        Control(kIdcRpvSetDefault, ControlKind::Button, "&Set Default", 8, 162, 56, 14),
        Control(kIdcRpvDelete, ControlKind::Button, "&Delete", 70, 162, 50, 14),
        Control(kIdcRpvBack, ControlKind::Button, "< &Back", 155, 162, 50, 14),
        Control(kIdcRpvNext, ControlKind::Button, "&Next >", 205, 162, 50, 14),
        Control(kIdcRpvCancel, ControlKind::Button, "Cancel", 275, 162, 50, 14),
    };
    return t;
}

// Also called again by OnSetdefault. ResetRows empties the list first so rows are not duplicated,
// and the kDefaultMarker moves to the new default.
bool CRemoveVersionsDlg::OnInit(Dialog& dlg) {
    dlg.SetText(kIdcRpvExplanation, m_strExplanation);
    dlg.ResetRows(kIdcRpvVersionList);
    // Rows are added in m_arrVersions order, so a list index equals a vector index; OnDelete and
    // OnSetdefault rely on this.
    for (const std::string& version : m_arrVersions) {
        dlg.AddRow(kIdcRpvVersionList,
                   version == m_strDefaultRelease ? version + kDefaultMarker : version);
    }
    dlg.Enable(kIdcRpvSetDefault, false);
    dlg.Enable(kIdcRpvDelete, false);
    // Full-uninstall mode has no wizard navigation. In the other mode, defaults cannot be changed
    // here.
    if (FullUninstall()) {
        dlg.Show(kIdcRpvBack, false);
        dlg.Show(kIdcRpvNext, false);
        dlg.SetText(kIdcRpvCancel, "&Close");
    } else {
        dlg.Show(kIdcRpvSetDefault, false);
    }
    return true;
}

void CRemoveVersionsDlg::OnOk(Dialog& dlg) {
    // Without a Next button (full uninstall) the Return key must not end the
    // dialog behind the no-default question; Close is the only way out.
    if (!dlg.IsVisible(kIdcRpvNext)) return;
    dlg.EndDialog(platform::kIdOk);
}

void CRemoveVersionsDlg::OnCommand(Dialog& dlg, int id, Notify what) {
    // List notifications other than a selection change are ignored.
    if (id == kIdcRpvVersionList) {
        if (what == Notify::SelectionChanged) OnSelchange(dlg);
        return;
    }
    // Only button clicks act. Next and Cancel are not handled in this switch.
    if (what != Notify::Clicked) return;
    switch (id) {
        case kIdcRpvDelete:
            OnDelete(dlg);
            break;
        case kIdcRpvSetDefault:
            OnSetdefault(dlg);
            break;
        case kIdcRpvBack:
            // Ends the modal loop with kRpvBack, which RunRemovePreviousVersions returns unchanged
            // unless global clean-up is offered.
            dlg.EndDialog(kRpvBack);
            break;
        default:
            break;
    }
}

void CRemoveVersionsDlg::OnSelchange(Dialog& dlg) {
    // A negative selection (none) disables both actions that need a selected release.
    const bool selected = dlg.Selection(kIdcRpvVersionList) >= 0;
    dlg.Enable(kIdcRpvSetDefault, selected);
    dlg.Enable(kIdcRpvDelete, selected);
}

bool CRemoveVersionsDlg::EnsureUserId(Dialog& dlg, const char* traceWhere, bool traceAlways) {
    // The user id is requested at most once per dialog: once set, every later action reuses it.
    const bool ask = m_strUserID.empty();
    if (ask) {
        // Asked again until a name comes; a dialog that cannot be shown (or
        // is aborted) ends the action instead of asking forever.
        std::string entered;
        // A cancelled prompt or an empty name makes the caller abandon its action without touching
        // the release.
        if (calls_.requestUserId(entered, &dlg) != platform::kIdOk || entered.empty()) return false;
        m_strUserID = entered;
    }
    // traceAlways logs the id even when it was already known, as OnDelete asks.
    if (ask || traceAlways) TraceF("In %s with user id = \"%s\"", traceWhere, m_strUserID.c_str());
    return true;
}

void CRemoveVersionsDlg::OnDelete(Dialog& dlg) {
    const int sel = dlg.Selection(kIdcRpvVersionList);
    // Checks the list index against the vector too, so a stale or foreign selection does nothing.
    if (sel >= 0 && sel < static_cast<int>(m_arrVersions.size())) {
        const std::string release = m_arrVersions[static_cast<std::size_t>(sel)];
        const bool isDefault = release == m_strDefaultRelease;
        const std::string question =
            isDefault
                ? Format(
                      "Are you sure you wish to remove Orvell version %s ?\n\n"
                      "(It is currently registered as the default version of Orvell)",
                      release.c_str())
                : Format("Are you sure you wish to remove Orvell version %s ?", release.c_str());
        // Answering No removes nothing and only clears the selection.
        if (ConfirmRemoveDlg(question, &dlg) != platform::kIdOk) {
            dlg.SetSelection(kIdcRpvVersionList, -1);
        } else if (EnsureUserId(dlg, kDlgName, true)) {
            Trace("About to call RemoveVersion");
            // Always cleans the registry (1), never overwrites (0), and tells RemoveVersion
            // whether this release is the current default.
            const int rc = calls_.removeVersion(1, release.c_str(), m_strCurrentDir.c_str(), 0,
                                                m_bEnableFullUninstall, isDefault ? 1 : 0,
                                                m_strUserID.c_str());
            // On failure, the list, the default and the count all stay as they were.
            if (rc != 0) {
                ErrorBox(Format("RemoveVersion aborted (%d)", rc), "RemoveVersions", &dlg);
            } else {
                // The same index is removed from the vector and the list box, keeping the two in
                // step.
                m_arrVersions.erase(m_arrVersions.begin() + sel);
                dlg.DeleteRow(kIdcRpvVersionList, sel);
                if (isDefault) m_strDefaultRelease.clear();
                // OnCancel reads this count to decide whether the no-default question is needed.
                --m_nVersionCount;
            }
        }
    }
    // Runs on every path, so the buttons end up disabled whenever the selection is gone.
    OnSelchange(dlg);
}

void CRemoveVersionsDlg::InfoBox(Dialog& dlg, const std::string& text) {
    // Every message of the Set Default sequence appears under this title.
    platform::machine().ui().MessageBox(&dlg, text, "Set Default",
                                        platform::kMbOk | platform::kMbIconInformation);
}

void CRemoveVersionsDlg::OfferRestart(Dialog& dlg, const std::string& release) {
    const std::string question =
        Format("Do you want to restart the services for Orvell version %s", release.c_str());
    // Services are restarted only on Yes; any other answer leaves them stopped.
    if (ConfirmRemoveDlg(question, &dlg) != platform::kIdOk) return;
    const int rc = calls_.startServices(release.c_str());
    if (rc != 0) {
        InfoBox(dlg, Format("Bad call to \"StartOrvellServices\" returned %d for %s", rc,
                            release.c_str()));
    }
}

bool CRemoveVersionsDlg::StopOldDefault(Dialog& dlg, const std::string& oldDefault,
                                        bool* offerRestart) {
    // With no current default there is nothing to stop, and *offerRestart is left false.
    if (oldDefault.empty()) return true;
    int stopped = 0;
    const int rc = calls_.stopServices(oldDefault.c_str(), &stopped);
    if (rc != 0) {
        InfoBox(dlg, Format("Unsuccessful call to \"StopOrvellServices\" returned %d for %s", rc,
                            oldDefault.c_str()));
        return false;
    }
    *offerRestart = stopped != 0;
    return true;
}

bool CRemoveVersionsDlg::RegisterDefault(Dialog& dlg, const std::string& release,
                                         const std::string& oldDefault) {
    // Fixed 200-byte buffer; its size is passed to getOrvmanPath.
    char orvman[200] = {0};
    int rc = calls_.getOrvmanPath(orvman, release.c_str(), sizeof orvman, release.c_str());
    if (rc != 0) {
        InfoBox(dlg, Format("Bad call to \"GetVersionOrvmanPath\" returned %d for %s", rc,
                            release.c_str()));
        return false;
    }
    // Forces termination even if getOrvmanPath filled the whole buffer.
    orvman[sizeof orvman - 1] = '\0';
    // The user id is asked for only once the release's path is known, so a bad release fails
    // before prompting.
    if (!EnsureUserId(dlg, "CRemoveVersionsDlg::OnSetdefault()", false)) return false;
    // The old default is passed along so that SetDefaultVersion can replace it.
    rc = calls_.setDefaultVersion(orvman, release.c_str(), oldDefault.c_str(), m_strUserID.c_str());
    if (rc != 0) {
        InfoBox(dlg, Format("Bad call to \"SetDefaultVersion\" returned %d for %s", rc,
                            release.c_str()));
        return false;
    }
    return true;
}

bool CRemoveVersionsDlg::ClearOtherTree(Dialog& dlg, const std::string& release) {
    std::string rootKey;
    DeriveRootKeyFromVersionID(release, rootKey);
    // Any root key other than "Brynd" clears Brynd. For example, "Veldmark" clears "Brynd" and
    // "Brynd" clears "Veldmark".
    const std::string unused = rootKey == "Brynd" ? "Veldmark" : "Brynd";
    const int rc = calls_.clearUnusedTree(unused.c_str());
    if (rc != 0) {
        InfoBox(dlg,
                Format("Bad call to \"ClearDefaultEntryInUnusedRegistryTree\" returned %d for %s",
                       rc, unused.c_str()));
        return false;
    }
    return true;
}

void CRemoveVersionsDlg::CycleNewDefault(Dialog& dlg, const std::string& release) {
    int stopped = 0;
    // Stops the new default's services. If any were running, the user may restart them.
    const int rc = calls_.stopServices(release.c_str(), &stopped);
    if (rc != 0) {
        InfoBox(dlg, Format("Unsuccessful call to \"StopOrvellServices\" returned %d for %s", rc,
                            release.c_str()));
        return;
    }
    if (stopped != 0) OfferRestart(dlg, release);
}

void CRemoveVersionsDlg::SetDefault(Dialog& dlg, const std::string& release) {
    // Refused releases are turned away before any services are stopped.
    if (IsReleaseRefusedAsDefault(release)) {
        InfoBox(dlg, Format("Unable to set default version to %s", release.c_str()));
        return;
    }
    const std::string oldDefault = m_strDefaultRelease;
    // Set once the old default's servers are down: every way out from then
    // on offers to bring them back, so a failed switch never leaves the
    // release that stays default without its servers.
    bool offerOldRestart = false;
    if (StopOldDefault(dlg, oldDefault, &offerOldRestart) &&
        RegisterDefault(dlg, release, oldDefault) && ClearOtherTree(dlg, release)) {
        InfoBox(dlg, Format("The default version of Orvell has been set to %s", release.c_str()));
        // The dialog's default changes only after all three steps succeed.
        m_strDefaultRelease = release;
        CycleNewDefault(dlg, release);
    }
    // Reached on success too, so the old default's services can come back even after the switch.
    if (offerOldRestart) OfferRestart(dlg, oldDefault);
}

void CRemoveVersionsDlg::OnSetdefault(Dialog& dlg) {
    const int sel = dlg.Selection(kIdcRpvVersionList);
    if (sel >= 0 && sel < static_cast<int>(m_arrVersions.size())) {
        const std::string release = m_arrVersions[static_cast<std::size_t>(sel)];
        SetDefault(dlg, release);
    }
    // Whatever happened, the selection is cleared and Set Default's state is reset. OnInit then
    // redraws the rows so the marker follows m_strDefaultRelease.
    dlg.SetSelection(kIdcRpvVersionList, -1);
    dlg.SetChecked(kIdcRpvSetDefault, false);
    OnSelchange(dlg);
    OnInit(dlg);
}

void CRemoveVersionsDlg::OnCancel(Dialog& dlg) {
    if (!FullUninstall()) {
        // In install mode, the exit-setup dialog decides: only its kIdCancel answer ends this
        // dialog.
        if (calls_.exitSetup(&dlg) == platform::kIdCancel) dlg.EndDialog(platform::kIdCancel);
        return;
    }
    // In full-uninstall mode, the dialog closes at once when no releases remain or a default is
    // set. Otherwise the user must confirm leaving without a default.
    if (m_nVersionCount <= 0 || !m_strDefaultRelease.empty()) {
        dlg.EndDialog(platform::kIdCancel);
        return;
    }
    if (ConfirmCloseNoDefaultDlg(&dlg) == platform::kIdOk) dlg.EndDialog(platform::kIdCancel);
}

namespace {

// What the registry holds: the releases of both trees and the default
// release they agree on.
struct InstalledReleases {
    // Release names of the Brynd tree, then the Veldmark tree.
    std::vector<std::string> found;
    // Empty when neither tree has a default.
    std::string defaultRelease;
};

int FindInstalledReleases(InstalledReleases* installed) {
    std::string defaultBrynd, defaultVeldmark;
    // The first tree that fails stops the search, and its code is returned.
    if (int rc = ScanTree(kBrynd, installed->found, defaultBrynd); rc != 0) return rc;
    if (int rc = ScanTree(kVeldmark, installed->found, defaultVeldmark); rc != 0) return rc;
    TraceF("%s -- Default versions found are: %s  %s", kRpvName, defaultBrynd.c_str(),
           defaultVeldmark.c_str());
    // One empty default is allowed. For example, Brynd "9.0" with Veldmark "" gives "9.0", while
    // "9.0" against "9.1" fails with kRpvDefaultsDiffer.
    if (!defaultBrynd.empty() && !defaultVeldmark.empty() && defaultBrynd != defaultVeldmark) {
        return FailWithBox(kRpvDefaultsDiffer,
                           Format("%s -- Default versions in NT Registry do not match: %s  %s\n"
                                  "Use 'regedit' to resolve the problem",
                                  kRpvName, defaultBrynd.c_str(), defaultVeldmark.c_str()),
                           kRpvName);
    }
    installed->defaultRelease = !defaultBrynd.empty() ? defaultBrynd : defaultVeldmark;
    return 0;
}

// The dialog's state: every release but the one being installed.
void FillDialog(CRemoveVersionsDlg& dlg, const InstalledReleases& installed,
                const std::string& currentRelease, const std::string& currentDir,
                int bEnableFullUninstall, const char* lpszUserID) {
    for (const std::string& name : installed.found) {
        // Drops every occurrence of the release being installed.
        if (name != currentRelease) dlg.m_arrVersions.push_back(name);
    }
    // The starting count, which OnDelete lowers after each successful removal.
    dlg.m_nVersionCount = static_cast<int>(dlg.m_arrVersions.size());
    dlg.m_strCurrentDir = currentDir;
    dlg.m_strDefaultRelease = installed.defaultRelease;
    // OrEmpty makes a null user id empty, so EnsureUserId will prompt for one.
    dlg.m_strUserID = OrEmpty(lpszUserID);
    dlg.m_bEnableFullUninstall = bEnableFullUninstall;
    dlg.m_strExplanation =
        bEnableFullUninstall == 1 ? kRpvExplanationFullUninstall : kRpvExplanationInstall;
}

// With no release left, the uninstaller may take the rest of the product
// away: the result says whether it did.
int OfferGlobalCleanUp(const RpvCalls& calls, const std::string& currentDir, int result) {
    // Declining, or a dialog that returns anything but kIdOk, keeps the dialog's own result.
    if (RemoveOrvellFromSystemDlg() != platform::kIdOk) return result;
    const int rc = calls.globalCleanUp(currentDir.c_str());
    // kRpvAllRemoved replaces the dialog's result only when the clean-up returns 0.
    if (rc == 0) return kRpvAllRemoved;
    TraceF("Bad call to GlobalOrvellCleanUp returned %d", rc);
    return kRpvCleanUpFailed;
}

}  // namespace

int RunRemovePreviousVersions(const char* lpszCurrentRelease, const char* lpszCurrentDir,
                              int bEnableFullUninstall, const char* lpszVersionID,
                              const char* lpszUserID, const RpvCalls& calls) {
    const std::string currentRelease = OrEmpty(lpszCurrentRelease);
    const std::string currentDir = OrEmpty(lpszCurrentDir);
    // The trace object logs the parameters; each return passes through Leave with its result.
    setup::OperationTrace trace(kRpvName,
                                {{"lpszCurrentRelease", currentRelease},
                                 {"lpszCurrentDir", currentDir},
                                 {"bEnableFullUninstall", std::to_string(bEnableFullUninstall)},
                                 {"lpszVersionID", OrEmpty(lpszVersionID)}});
    const bool full = bEnableFullUninstall == 1;

    // A full uninstall must not name a release being installed.
    if (full && !currentRelease.empty()) {
        return trace.Leave(FailWithBox(
            kRpvBadParameters,
            "Invalid parameter combination\n"
            "lpszCurrentRelease must be an empty string when bEnableFullUninstall is set TRUE",
            kRpvName));
    }
    // An unreadable registry reports the same code as an unqueryable Brynd Releases key.
    if (!setup::RegistryReadable(kRpvName)) return trace.Leave(kRpvBryndKeyInfo);
    InstalledReleases installed;
    if (int rc = FindInstalledReleases(&installed)) return trace.Leave(rc);
    const std::vector<std::string>& found = installed.found;
    // In install mode, the dialog is skipped when nothing but the current release is found. For
    // example, found {"9.1"} with current "9.1" returns kRpvNothingToOffer.
    if (!full && (found.empty() || (found.size() == 1 && found[0] == currentRelease)))
        return trace.Leave(kRpvNothingToOffer);

    CRemoveVersionsDlg dlg(calls);
    FillDialog(dlg, installed, currentRelease, currentDir, bEnableFullUninstall, lpszUserID);
    // The dialog's end code (kIdOk, kIdCancel or kRpvBack) becomes the result.
    int result = platform::machine().ui().DoModal(CRemoveVersionsDlg::Template(), dlg, nullptr);

    // True when every listed release was deleted or none was listed.
    const bool nothingLeft = dlg.m_arrVersions.empty();
    if (nothingLeft) Trace("bEnableGlobalCleanup has been set TRUE");
    // Global clean-up is offered only in full-uninstall mode: when the registry held no release,
    // or when all of them were deleted in the dialog.
    if (full && (found.empty() || nothingLeft))
        result = OfferGlobalCleanUp(calls, currentDir, result);
    return trace.Leave(result);
}

QMX_EXPORT int QMX_API RemovePreviousVersions(const char* lpszCurrentRelease,
                                              const char* lpszCurrentDir, int bEnableFullUninstall,
                                              const char* lpszVersionID,
                                              const char* lpszUserID) try {
    // The guard lives for the whole call, so the state it sets covers the run.
    setup::ModuleStateGuard guard;
    // Built on the first call and reused afterwards.
    static const RpvCalls calls = RpvCalls::Library();
    return RunRemovePreviousVersions(lpszCurrentRelease, lpszCurrentDir, bEnableFullUninstall,
                                     lpszVersionID, lpszUserID, calls);
} catch (...) {
    // Any exception escaping the run becomes kRpvBadParameters through ExportFailed.
    return setup::ExportFailed("RemovePreviousVersions", kRpvBadParameters);
}

}  // namespace qmx::product
