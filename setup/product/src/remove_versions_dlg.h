// The Remove Previous Versions dialog: lists every release registered under
// both vendor trees, removes the chosen ones and, from the uninstaller, sets
// the default release and offers to remove the product entirely once the
// last release has gone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "setup_common/setup_common.h"
#include "ui/ui.h"

namespace qmx::product {

// Control ids of the dialog template.
inline constexpr int kIdcRpvSetDefault = 1008;
inline constexpr int kIdcRpvDelete = 1009;
inline constexpr int kIdcRpvNext = 1;
inline constexpr int kIdcRpvCancel = 2;
inline constexpr int kIdcRpvBack = 1007;
inline constexpr int kIdcRpvVersionList = 1011;
inline constexpr int kIdcRpvExplanation = 1026;
// The question text of the Confirm Remove dialog (and of the restart question).
inline constexpr int kIdcConfirmText = 1015;

// Results of RemovePreviousVersions: the dialog's end code (Next, Cancel or
// Close, Back) or one of the others.
enum RemovePreviousVersionsResult : int {
    kRpvNext = 1,              // end code of the Next button
    kRpvCancel = 2,            // Cancel or Close, after Exit Setup
    kRpvBack = 101,            // end code of the Back button
    kRpvAllRemoved = 10,       // no release left, and the global clean-up done
    kRpvNothingToOffer = 102,  // install mode with no other release
    kRpvBadParameters = -1,    // a current release given in full-uninstall mode
    // The registry scan of each vendor tree: its Releases key's information,
    // memory for the names, their enumeration, the size of the Defaults
    // key's Release value, memory for it, reading it.
    kRpvBryndKeyInfo = -2,
    kRpvBryndNamesMemory = -3,
    kRpvBryndEnumFailed = -4,
    kRpvBryndDefaultSize = -6,
    kRpvBryndDefaultMemory = -7,
    kRpvBryndDefaultRead = -8,
    kRpvVeldmarkKeyInfo = -9,
    kRpvVeldmarkNamesMemory = -10,
    kRpvVeldmarkEnumFailed = -11,
    kRpvVeldmarkDefaultSize = -12,
    kRpvVeldmarkDefaultMemory = -13,
    kRpvVeldmarkDefaultRead = -14,
    kRpvDefaultsDiffer = -15,  // the two trees name different defaults
    kRpvCleanUpFailed = -16,   // GlobalOrvellCleanUp failed
};

// Marker appended to the default release's row (seven blanks before it).
inline constexpr const char* kDefaultMarker = "       (current default version)";

// The operations of other parts that the dialog calls. The defaults are the
// library's own; tests put fakes in their place to reach failure paths.
struct RpvCalls {
    std::function<int(int nCleanRegistry, const char* lpszRelease, const char* lpszCurrentDir,
                      int bOverwrite, int bEnableFullUninstall, int bCurrentDefaultVersion,
                      const char* lpszUserID)>
        removeVersion;
    std::function<int(const char* lpszRelease, int* bServicesWereRunning)> stopServices;
    std::function<int(const char* lpszRelease)> startServices;
    std::function<int(char* lpszOrvmanPath, const char* lpszRelease, int nBufferSize,
                      const char* lpszVersionID)>
        getOrvmanPath;
    std::function<int(const char* lpszOrvmanPath, const char* lpszVersion,
                      const char* lpszOldVersion, const char* lpszUserID)>
        setDefaultVersion;
    std::function<int(const char* lpszUnusedRootKey)> clearUnusedTree;
    std::function<int(const char* lpszCurrentDir)> globalCleanUp;
    // Asks for the user's name until one is entered; 1 with the name, any
    // other answer when no name can be had.
    std::function<int(std::string& strUserID, platform::Dialog* owner)> requestUserId;
    // The Exit Setup question; answers its end code (2: leave setup).
    std::function<int(platform::Dialog* owner)> exitSetup;

    static RpvCalls Library();
};

class CRemoveVersionsDlg : public platform::DialogController {
  public:
    explicit CRemoveVersionsDlg(const RpvCalls& calls) : calls_(calls) {}

    std::string m_strCurrentDir;
    std::string m_strDefaultRelease;
    std::string m_strUserID;
    int m_bEnableFullUninstall = 0;
    std::string m_strExplanation;
    int m_nVersionCount = 0;
    std::vector<std::string> m_arrVersions;

    static platform::DialogTemplate Template();

    bool OnInit(platform::Dialog& dlg) override;
    void OnOk(platform::Dialog& dlg) override;
    void OnCancel(platform::Dialog& dlg) override;
    void OnCommand(platform::Dialog& dlg, int id, Notify what) override;

    void OnSelchange(platform::Dialog& dlg);
    void OnDelete(platform::Dialog& dlg);
    void OnSetdefault(platform::Dialog& dlg);

  private:
    bool FullUninstall() const { return m_bEnableFullUninstall == 1; }
    // Fills m_strUserID when it is empty; false when no name could be had.
    // The id is traced when it was asked for, or always with `traceAlways`.
    bool EnsureUserId(platform::Dialog& dlg, const char* traceWhere, bool traceAlways);
    // The restart question for `release`, then the start on Yes.
    void OfferRestart(platform::Dialog& dlg, const std::string& release);
    void InfoBox(platform::Dialog& dlg, const std::string& text);

    // The steps of Set Default for `release`. Each answers whether the next
    // may follow, having shown why not.
    void SetDefault(platform::Dialog& dlg, const std::string& release);
    // Stops the servers of the default being replaced; *offerRestart tells
    // whether any were running.
    bool StopOldDefault(platform::Dialog& dlg, const std::string& oldDefault, bool* offerRestart);
    bool RegisterDefault(platform::Dialog& dlg, const std::string& release,
                         const std::string& oldDefault);
    // Clears the default entry of the vendor tree the release is not in.
    bool ClearOtherTree(platform::Dialog& dlg, const std::string& release);
    // The new default's running servers are stopped and offered a restart,
    // so they run on as the default release.
    void CycleNewDefault(platform::Dialog& dlg, const std::string& release);

    const RpvCalls& calls_;
};

// The explanations of the two modes.
extern const char* const kRpvExplanationFullUninstall;
extern const char* const kRpvExplanationInstall;

// True for the releases that cannot be made default from this dialog.
bool IsReleaseRefusedAsDefault(const std::string& release);

// Yes/No confirmation dialogs. Each answers the end code: 1 (Yes), 2 (No,
// Escape, close box), or -1 when it cannot be shown.
int ConfirmRemoveDlg(const std::string& question, const platform::Dialog* owner);
int RemoveOrvellFromSystemDlg();
int ConfirmCloseNoDefaultDlg(const platform::Dialog* owner);

// RemovePreviousVersions with the given operations in place of the library's.
int RunRemovePreviousVersions(const char* lpszCurrentRelease, const char* lpszCurrentDir,
                              int bEnableFullUninstall, const char* lpszVersionID,
                              const char* lpszUserID, const RpvCalls& calls);

// Export: the dialog's end code or a RemovePreviousVersionsResult.
QMX_EXPORT int QMX_API RemovePreviousVersions(const char* lpszCurrentRelease,
                                              const char* lpszCurrentDir, int bEnableFullUninstall,
                                              const char* lpszVersionID, const char* lpszUserID);

}  // namespace qmx::product
