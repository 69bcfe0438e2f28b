/*
 * Implements the setup program's destination-drive page, the Exit Setup confirmation it raises on
 * Cancel, a modeless please-wait window, and exported helpers that rename a directory, run a
 * removal script and write two fixed history records. ChooseDrive runs CChooseDriveDlg modally.
 * OnInit fills a sorted combo box with each fixed drive root followed by its formatted free space,
 * OnOk saves the selected row's text, and ChooseDrive keeps only its first two characters. Every
 * export holds a ModuleStateGuard and an OperationTrace for its whole run, and turns any exception
 * into ExportFailed's result.
 */
#include "drive_utils.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "history.h"
#include "platform/machine.h"
#include "product.h"
#include "service_dialogs.h"
#include "setup_common/launch_process.h"
#include "setup_common/setup_common.h"

namespace qmx::product {

namespace {

// ---- Exit Setup ------------------------------------------------------------

platform::DialogTemplate ExitSetupTemplate() {
    platform::DialogTemplate t;
    t.id = kExitSetupDlgId;
    t.title = kExitSetupTitle;
    t.cx = 270;
    t.cy = 110;
    // Exit Setup is the default button, so Enter quits. Its IDCANCEL is the answer OnCancel waits
    // for before closing the drive page.
    t.controls = {
        Control(-1, platform::ControlKind::Bitmap, "", 8, 8, 32, 32),
        Control(
            -1, platform::ControlKind::Static,
            "Setup is not complete.  If you quit the Setup program now, the program will not be "
            "installed.\n\nYou may run the Setup program at a later time to complete the "
            "installation.",
            48, 8, 214, 48),
        Control(-1, platform::ControlKind::Static,
                "To continue installing the program, click Resume.  To quit the\nSetup program, "
                "click Exit Setup.",
                48, 60, 214, 20),
        Control(platform::kIdOk, platform::ControlKind::Button, "&Resume", 80, 88, 50, 14),
        Control(platform::kIdCancel, platform::ControlKind::Button, "E&xit Setup", 140, 88, 50, 14,
                /*isDefault=*/true),
    };
    return t;
}

// ---- Drive dialog ----------------------------------------------------------

// The "Choose Destination Location" page. OK is the framework's: it moves the
// selected row's text out and ends with IDOK.
class CChooseDriveDlg : public platform::DialogController {
  public:
    CChooseDriveDlg(std::string strInstructions, std::string strSizeInformation)
        : m_strSizeInformation(std::move(strSizeInformation)),
          m_strInstructions(std::move(strInstructions)) {}

    static platform::DialogTemplate Template() {
        platform::DialogTemplate t;
        t.id = kChooseDriveDlgId;
        t.title = kChooseDriveTitle;
        t.cx = 324;
        t.cy = 184;
        platform::ControlTemplate list =
            Control(kIdDriveList, platform::ControlKind::ComboBox, "", 150, 92, 150, 80);
        // A sorted list shows its rows in text order, so row 0, selected in OnInit, is the
        // lowest-sorting fixed drive rather than the first one enumerated.
        list.sorted = true;
        t.controls = {
            Control(-1, platform::ControlKind::Bitmap, "", 8, 8, 120, 138),
            Control(-1, platform::ControlKind::Line, "", 8, 154, 308, 1),
            Control(kIdInstructions, platform::ControlKind::Static, "Instructions", 140, 8, 176,
                    60),
            Control(-1, platform::ControlKind::GroupBox, "Destination Drive", 140, 78, 176, 36),
            list,
            Control(kIdSizeInformation, platform::ControlKind::Static, "Size information", 140, 120,
                    176, 28),
            Control(kIdBack, platform::ControlKind::Button, "< &Back", 150, 162, 50, 14),
            Control(platform::kIdOk, platform::ControlKind::Button, "&Next >", 200, 162, 50, 14,
                    /*isDefault=*/true),
            Control(platform::kIdCancel, platform::ControlKind::Button, "Cancel", 262, 162, 50, 14),
        };
        return t;
    }

    bool OnInit(platform::Dialog& dlg) override {
        // The load direction pushes the stored instruction and size texts into their static
        // controls before the list is filled.
        DoDataExchange(dlg, /*save=*/false);
        std::vector<std::string> roots = platform::machine().files().DriveRoots();
        for (const std::string& root : roots) {
            // Removable, network and other non-fixed roots are never offered as destinations.
            if (platform::machine().files().GetDriveType(root) != platform::DriveType::Fixed)
                continue;
            // Each row reads as the root followed by text such as "   12.3 Gb free space". The
            // leading blanks from FormatFreeSpace separate the two parts.
            dlg.AddRow(kIdDriveList, root + GetFreeSpaceCString(root));
        }
        dlg.SetSelection(kIdDriveList, 0);
        dlg.SetFocus(kIdDriveList);
        return false;
    }

    void OnOk(platform::Dialog& dlg) override {
        DoDataExchange(dlg, /*save=*/true);
        dlg.EndDialog(platform::kIdOk);
    }

    void OnCancel(platform::Dialog& dlg) override {
        // Resume answers IDOK and leaves the page open. Only Exit Setup ends it, with IDCANCEL.
        if (DoExitSetupDialog(&dlg) == platform::kIdCancel) dlg.EndDialog(platform::kIdCancel);
    }

    void OnCommand(platform::Dialog& dlg, int id, Notify what) override {
        // Back ends the page with kEndBack. Every other command or notification is ignored here.
        if (id == kIdBack && what == Notify::Clicked) dlg.EndDialog(kEndBack);
    }

    const std::string& SelectedRow() const { return m_strSelectedRow; }

  private:
    void DoDataExchange(platform::Dialog& dlg, bool save) {
        if (save) {
            int sel = dlg.Selection(kIdDriveList);
            // With no selection, for example when no fixed drive was listed, the saved row is
            // empty and ChooseDrive returns an empty drive.
            m_strSelectedRow = sel >= 0 ? dlg.RowText(kIdDriveList, sel) : std::string();
        } else {
            dlg.SetText(kIdSizeInformation, m_strSizeInformation);
            dlg.SetText(kIdInstructions, m_strInstructions);
        }
    }

    std::string m_strSelectedRow;
    std::string m_strSizeInformation;
    std::string m_strInstructions;
};

}  // namespace

std::string FormatFreeSpace(std::uint64_t nBytesFree) {
    // Megabytes as the low and high halves of the byte count give them.
    const std::uint32_t low = static_cast<std::uint32_t>(nBytesFree);
    const std::uint32_t high = static_cast<std::uint32_t>(nBytesFree >> 32);
    // Each unit of the high half is 4 GiB, which is 4096 megabytes, and the low half is shifted
    // down to whole megabytes. For example, 6 GiB gives high 1 and low 2 GiB, so 4096 + 2048 =
    // 6144.
    const double megabytes = static_cast<double>(low >> 20) + static_cast<double>(high) * 4096.0;
    char text[64];
    // Only values above 1024 megabytes switch to gigabytes: 6144 prints "   6.0 Gb free space",
    // while exactly 1024 prints "   1024 Mb free space".
    if (megabytes > 1024.0)
        std::snprintf(text, sizeof text, "   %2.1f Gb free space", megabytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "   %2.0f Mb free space", megabytes);
    return text;
}

std::string GetFreeSpaceCString(std::string strRoot) {
    std::uint64_t bytesFree = 0;
    platform::Dword rc = platform::machine().files().GetFreeSpace(strRoot, &bytesFree);
    if (rc != platform::kOk) {
        setup::SystemTextErrorBox(
            rc, Format("%s -- Bad call to GetDiskFreeSpaceEx", "GetFreeSpaceCString"));
        // A failed query is shown once in a box and then reported as zero, so the drive still gets
        // a row, reading "   0 Mb free space".
        bytesFree = 0;
    }
    return FormatFreeSpace(bytesFree);
}

int DoExitSetupDialog(platform::Dialog* owner) {
    platform::DialogController controller;  // Resume ends with IDOK, Exit Setup with IDCANCEL
    // A plain controller ends the dialog with the id of whichever button was pressed.
    return platform::machine().ui().DoModal(ExitSetupTemplate(), controller, owner);
}

bool PleaseWaitWindow::Create(const std::string& strMessage) {
    // Any earlier window is destroyed first, so calling Create again replaces the old window
    // instead of leaving it on screen.
    Destroy();
    message_ = strMessage;
    platform::DialogTemplate t;
    t.id = kPleaseWaitDlgId;
    t.title = kPleaseWaitTitle;
    t.cx = 200;
    t.cy = 40;
    t.centred = true;
    t.systemMenu = false;
    t.controls = {
        Control(kIdPleaseWaitText, platform::ControlKind::Static, message_, 10, 12, 180, 16)};
    // Modeless windows come up visible and painted.
    window_ = platform::machine().ui().CreateModeless(t);
    // When creation fails, window_ stays null and Show and Hide do nothing.
    return window_ != nullptr;
}

void PleaseWaitWindow::Show() {
    if (window_) platform::machine().ui().ShowModeless(window_, true);
}

void PleaseWaitWindow::Hide() {
    if (window_) platform::machine().ui().ShowModeless(window_, false);
}

void PleaseWaitWindow::Destroy() {
    if (window_) platform::machine().ui().DestroyModeless(window_);
    // Resetting to null makes a second Destroy, or the Destroy inside Create, harmless.
    window_ = nullptr;
}

QMX_EXPORT int QMX_API ChooseDrive(char* lpszDrive, const char* lpszInstructions,
                                   const char* lpszSizeInformation) try {
    setup::ModuleStateGuard guard;
    CChooseDriveDlg dlg(OrEmpty(lpszInstructions), OrEmpty(lpszSizeInformation));
    setup::OperationTrace trace("ChooseDrive",
                                {{"lpszInstructions", OrEmpty(lpszInstructions)},
                                 {"lpszSizeInformation", OrEmpty(lpszSizeInformation)}});
    int nRetVal = platform::machine().ui().DoModal(CChooseDriveDlg::Template(), dlg);
    std::string drive;
    if (nRetVal == platform::kIdOk) drive = dlg.SelectedRow().substr(0, 2);
    // The caller's buffer needs room for three bytes. On any result other than OK it receives the
    // empty string.
    if (lpszDrive) std::memcpy(lpszDrive, drive.c_str(), drive.size() + 1);  // at most 3 bytes
    return trace.Leave(nRetVal, {{"lpszDrive", drive}});
} catch (...) {
    // After an exception the caller still gets a terminated, empty drive.
    if (lpszDrive) lpszDrive[0] = '\0';
    return setup::ExportFailed("ChooseDrive", kChooseDriveNotShown);
}

QMX_EXPORT int QMX_API RenameDirectory(const char* OldName, const char* NewName) try {
    setup::ModuleStateGuard guard;
    const char* oldName = OrEmpty(OldName);
    const char* newName = OrEmpty(NewName);
    setup::OperationTrace trace("RenameDirectory", {{"OldName", oldName}, {"NewName", newName}});
    // The runtime's rename answers -1 on any failure.
    int nRetVal = platform::machine().files().MoveFile(oldName, newName) == platform::kOk
                      ? kRenameOk
                      : kRenameFailed;
    // The box reports kRenameFailed as the returned value, not the system's error code.
    if (nRetVal != kRenameOk) {
        ErrorBox(Format("%s -- Bad call made to rename(\"%s\",\"%s\") returned %d",
                        "RenameDirectory", oldName, newName, nRetVal),
                 "RenameDirectory");
    }
    return trace.Leave(nRetVal);
} catch (...) {
    return setup::ExportFailed("RenameDirectory", kRenameFailed);
}

QMX_EXPORT int QMX_API DeleteDirectory(const char* lpszProgramDirectory,
                                       const char* lpszTargetDirectory) try {
    setup::ModuleStateGuard guard;
    const std::string programDir = OrEmpty(lpszProgramDirectory);
    const std::string target = OrEmpty(lpszTargetDirectory);
    setup::OperationTrace trace(
        "DeleteDirectory", {{"lpszProgramDirectory", programDir}, {"lpszTargetDirectory", target}});
    const std::string app = Format("%s\\remove.bat", programDir.c_str());
    // The script takes the whole of its first argument as the directory to
    // delete: a path with blanks must not arrive as two.
    int nRetVal = kDeleteDirectoryRun;
    std::uint32_t exitCode = 0;
    // A nonzero result means the script could not be run. Its exit code is not examined, so
    // kDeleteDirectoryRun does not show that the directory is gone.
    if (setup::RunProgram("DeleteDirectory", app, {target}, programDir, &exitCode,
                          setup::kLaunchTimeoutMs) != 0) {
        ErrorBox(Format("Bad call to \"remove.bat\" for %s", target.c_str()), "DeleteDirectory");
        nRetVal = kDeleteDirectoryNotRun;
    }
    return trace.Leave(nRetVal);
} catch (...) {
    return setup::ExportFailed("DeleteDirectory", kDeleteDirectoryNotRun);
}

QMX_EXPORT int QMX_API SpecialTest() try {
    setup::ModuleStateGuard guard;
    struct Record {
        const char* version;
        const char* type;
        const char* user;
        const char* comment;
    };
    // Each record is written through RecordHistory with the "I" argument, its version passed both
    // as the version and as the last argument.
    const Record records[] = {
        {"T9.0.0.0", "PR", "sa-test-1", ""},
        {"T9.0.0.7", "CU", "sa-test-2", "Set Default Version to 9.0"},
    };
    for (const Record& r : records)
        RecordHistory("SpecialTest", r.version, r.type, "I", r.user, r.comment, r.version);
    // The result is kSpecialTestDone whether or not the records were written, and the exception
    // path answers the same.
    return kSpecialTestDone;
} catch (...) {
    return setup::ExportFailed("SpecialTest", kSpecialTestDone);
}

}  // namespace qmx::product
