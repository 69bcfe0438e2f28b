// Removal of one installed release: save set of its logs and configuration,
// deletion of its directory, history record, and its registry entries.
#pragma once

#include <string>

#include "setup_common/setup_common.h"

namespace qmx::product {

// Removes lpszRelease (nCleanRegistry non-zero) or clears it away for a
// re-installation (zero). The result reports the last of the file, default
// and registry steps that ran.
// A release whose directory could not be removed is unregistered only when
// the user agrees (its removal is then recorded, and the directory left
// behind is noted in kLeftBehindNotes beside its save sets); otherwise it
// keeps its keys and gets kRemoveVersionFilesFailed. Before anything is
// touched, a removal that cleans the registry checks that the release's key
// can go (kRemoveVersionNotUnregistered otherwise).
enum RemoveVersionResult : int {
    kRemoveVersionOk = 0,
    kRemoveVersionServersRunning = -7,  // OKToRemove refused
    kRemoveVersionFilesFailed = -8,
    kRemoveVersionDefaultKept = -9,  // the default entry was not cleared
    kRemoveVersionNoRoot = -10,
    kRemoveVersionDbasesKept = -10,  // the databases' references were not cleared
    kRemoveVersionNoReleasesKey = -11,
    // The release's key (or one below it) cannot be deleted, or the registry
    // cannot be written: found before anything is touched, or when deleting.
    kRemoveVersionNotUnregistered = -11,
};
QMX_EXPORT int QMX_API RemoveVersion(int nCleanRegistry, const char* lpszRelease,
                                     const char* lpszCurrentDir, int bOverwrite,
                                     int bEnableFullUninstall, int bCurrentDefaultVersion,
                                     const char* lpszUserID);

// Saves the release's files as a numbered save set in <drive>:\Orvman\Save<release>
// and deletes the release directory (unless bOverwrite). When the newest save
// set already holds the release's files unchanged (an earlier attempt that
// could not finish), that set is used again instead of adding one; its
// suffix goes to *pnSaveSet (0 when no save set was chosen). lpszCurrentDir
// is the process's current directory again on return.
enum RemoveFilesResult : int {
    kFilesOk = 0,
    kFilesNoSaveDir = 1,  // the save directory is unusable
    kFilesRawLogNotSaved = 3,
    kFilesConfigNotSaved = 4,
    kFilesDevicesNotSaved = 5,
    kFilesOrvellrcNotSaved = 6,
    // A directory not deleted, or refused because it is not a release
    // directory below <drive>:\orvman.
    kFilesNotDeleted = 101,
};
int RemoveVersionFiles(const char* lpszRelease, const char* lpszOrvRoot, const char* lpszCurrentDir,
                       int bOverwrite, int bEnableFullUninstall, int* pnSaveSet = nullptr);

// With the save directory current: raises nSuffix to the first number above
// it for which no member of a save set exists.
void DetermineSaveFileSuffix(int& nSuffix);

// Runs <root>\bin\jlog.exe -h .\RawLog with its standard output in
// <strSaveDir>\jlog-h.NNN.
enum LaunchJlogResult : int {
    kJlogOk = 0,
    kJlogNoReport = 101,  // the report file cannot be created (silent)
    kJlogNotStarted = 105,
    kJlogWaitFailed = 106,
    kJlogTimedOut = 107,  // the tool is left running
};
int LaunchJlog(std::string strSaveDir, int nSuffix, const char* lpszOrvRoot);

// Records the removal of a release in the history (as "PR" "U" of
// U<release>.0.0 by userId), unless another registered release of the tree
// shares its history release. A failed record is shown and changes nothing.
void RecordReleaseRemoval(const char* op, const std::string& release, const std::string& rootKey,
                          const std::string& userId);

// The notes of releases unregistered with their directory left behind, one
// line each, in the release's save directory.
inline constexpr const char* kLeftBehindNotes = "left-behind.txt";

// Deletes RELEASE from every database key of the tree whose value equals
// lpszVersion without regard to case.
enum DbaseReleasesResult : int {
    kDbaseReleasesOk = 0,  // also when there is no Dbases key
    kDbaseReleasesNoInfo = -1,
};
int DeleteDbaseKeyReleaseValues(const char* lpszVersion, const char* lpszRootKey);

// True when lpszOrvRoot names a directory strictly below "<d>:\orvman" of its
// own drive letter d, with no empty, "." or ".." component and no character
// that could split or redirect a command line. Only such a directory is ever
// handed to the removal script.
bool IsRemovableReleaseDirectory(const std::string& strOrvRoot);

}  // namespace qmx::product
