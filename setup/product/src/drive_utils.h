// Destination drive dialog, directory utilities, the Exit Setup question,
// the Please Wait window and the test export.
#pragma once

#include <cstdint>
#include <string>

#include "setup_common/setup_common.h"
#include "ui/ui.h"

namespace qmx::product {

// Dialog resources of this part.
inline constexpr int kChooseDriveDlgId = 130;
inline constexpr int kExitSetupDlgId = 131;
inline constexpr int kPleaseWaitDlgId = 132;
inline constexpr const char* kChooseDriveTitle = "Choose Destination Location";
inline constexpr const char* kExitSetupTitle = "Exit Setup";
inline constexpr const char* kPleaseWaitTitle = "Please Wait ...";
inline constexpr int kIdDriveList = 1002;
inline constexpr int kIdBack = 1007;
inline constexpr int kIdSizeInformation = 1031;
inline constexpr int kIdInstructions = 1032;
inline constexpr int kIdPleaseWaitText = 1038;
// End code of an installer page left with "< &Back".
inline constexpr int kEndBack = 101;

// Free-space text of a drive row: "   %2.0f Mb free space" up to 1024 MB,
// "   %2.1f Gb free space" above.
std::string FormatFreeSpace(std::uint64_t nBytesFree);
// Asks the system for the free space of a drive root ("C:\"); a failure shows
// a system-text box and counts as 0 bytes.
std::string GetFreeSpaceCString(std::string strRoot);

// The Exit Setup question every installer page asks before it lets the user
// cancel. Answers kIdOk for "&Resume", kIdCancel for "E&xit Setup" (the
// default button, also Escape), -1 when it cannot be shown. `owner` is the
// page that asks.
int DoExitSetupDialog(platform::Dialog* owner = nullptr);

// The modeless Please Wait window: a notice shown while a lengthy job runs on
// the caller's thread. It is destroyed with the object at the latest.
class PleaseWaitWindow {
  public:
    PleaseWaitWindow() = default;
    // Creates it at once (see Create).
    explicit PleaseWaitWindow(const std::string& strMessage) { Create(strMessage); }
    ~PleaseWaitWindow() { Destroy(); }
    PleaseWaitWindow(const PleaseWaitWindow&) = delete;
    PleaseWaitWindow& operator=(const PleaseWaitWindow&) = delete;

    // Creates the window with its message, shown and painted before it
    // returns (no messages are dispatched while the caller works). A window
    // already up is replaced. False when it cannot be created.
    bool Create(const std::string& strMessage);
    // Makes it visible and paints it at once.
    void Show();
    void Hide();
    void Destroy();
    bool IsCreated() const { return window_ != nullptr; }
    const std::string& Message() const { return message_; }

  private:
    std::string message_;
    platform::Dialog* window_ = nullptr;
};

// Exports.

// Results of ChooseDrive: the page's end code.
enum ChooseDriveResult : int {
    kChooseDriveNext = 1,
    kChooseDriveCancel = 2,  // after Exit Setup
    kChooseDriveBack = kEndBack,
    kChooseDriveNotShown = -1,
};

// The installer page that picks the fixed drive to install on. lpszDrive
// (at least 3 bytes) receives "C:" after Next, "" otherwise.
QMX_EXPORT int QMX_API ChooseDrive(char* lpszDrive, const char* lpszInstructions,
                                   const char* lpszSizeInformation);

// Results of RenameDirectory.
enum RenameDirectoryResult : int { kRenameOk = 0, kRenameFailed = -1 };

// Renames a file or directory in place; fails when NewName exists.
QMX_EXPORT int QMX_API RenameDirectory(const char* OldName, const char* NewName);

// Results of DeleteDirectory (1 and 2, no memory for the script path or
// command line, do not arise: both are built to their length).
enum DeleteDirectoryResult : int { kDeleteDirectoryRun = 0, kDeleteDirectoryNotRun = 3 };

// Runs <lpszProgramDirectory>\remove.bat with lpszTargetDirectory as its one
// argument, in lpszProgramDirectory, waiting at most 90 s.
QMX_EXPORT int QMX_API DeleteDirectory(const char* lpszProgramDirectory,
                                       const char* lpszTargetDirectory);

// Result of SpecialTest: a record it cannot write has shown its box.
enum SpecialTestResult : int { kSpecialTestDone = 0 };

// Writes two fixed history records.
QMX_EXPORT int QMX_API SpecialTest();

}  // namespace qmx::product
