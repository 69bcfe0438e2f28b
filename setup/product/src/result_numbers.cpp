// The numbers of the SetupAssist operations' results, pinned once: setup scripts test them
// and the trace notes show them, so a renumbering fails the build.
#include "cleanup.h"
#include "defaults.h"
#include "drive_utils.h"
#include "regtree.h"
#include "releases.h"
#include "removal.h"
#include "remove_versions_dlg.h"
#include "services.h"

namespace qmx::product {

// OrvRootResult
static_assert(kOrvRootOk == 0);
// These pin each named result to its number. Changing a value without changing its assertion stops
// the build. The gaps, such as -3 and -5 here, are numbers this set never uses.
static_assert(kOrvRootNoKey == -1);
static_assert(kOrvRootNoSize == -2);
static_assert(kOrvRootNoMemory == -4);
static_assert(kOrvRootNoValue == -6);
static_assert(kOrvRootNoRelease == -7);

// VersionOrvRootResult
static_assert(kVersionRootOk == 0);
static_assert(kVersionRootNoKey == -1);
static_assert(kVersionRootNoSize == -2);
static_assert(kVersionRootTooSmall == -3);
static_assert(kVersionRootNoValue == -4);

// OrvmanPathResult
static_assert(kOrvmanPathOk == 0);
static_assert(kOrvmanPathFailed == -1);

// ClearDefaultResult
static_assert(kClearDefaultOk == 0);
static_assert(kClearDefaultNoKey == -1);
static_assert(kClearDefaultOrvmanNotSet == -2);
static_assert(kClearDefaultReleaseNotSet == -3);

// GetDefaultResult
static_assert(kGetDefaultOk == 0);
// The Brynd failures run -1 to -3 and the Veldmark ones -4 to -6, in the same order of size,
// memory and value. The mismatch comes last at -7.
static_assert(kGetDefaultBryndNoSize == -1);
static_assert(kGetDefaultBryndNoMemory == -2);
static_assert(kGetDefaultBryndNoValue == -3);
static_assert(kGetDefaultVeldmarkNoSize == -4);
static_assert(kGetDefaultVeldmarkNoMemory == -5);
static_assert(kGetDefaultVeldmarkNoValue == -6);
static_assert(kGetDefaultMismatch == -7);

// SetDefaultResult
static_assert(kSetDefaultOk == 0);
static_assert(kSetDefaultPerlFailed == -1);
static_assert(kSetDefaultReleaseFailed == -2);
static_assert(kSetDefaultOrvmanFailed == -3);
static_assert(kSetDefaultPathFailed == -4);
static_assert(kSetDefaultLiveFailed == -5);

// FindRelatedResult
static_assert(kRelatedFound == 0);
// Unlike the negative sets above, these results are positive, with 0 meaning found. Number 5 is
// skipped.
static_assert(kRelatedNoReleasesKey == 1);
static_assert(kRelatedNoKeyInfo == 2);
static_assert(kRelatedNoMemory == 3);
static_assert(kRelatedEnumFailed == 4);
static_assert(kRelatedNoMajor == 6);
static_assert(kRelatedNone == 7);
static_assert(kRelatedNoOther == 8);

// CopyRegistryTreeResult
static_assert(kCopyTreeOk == 0);
static_assert(kCopyTreeNoLibrary == 1);
static_assert(kCopyTreeNoFunction == 2);
static_assert(kCopyTreeFailed == 3);

// ClearRegistryKeyResult
static_assert(kClearKeyOk == 0);
static_assert(kClearKeySubkeysLeft == -2);
static_assert(kClearKeyValuesLeft == -3);

// StopServicesResult
static_assert(kStopDone == 0);
// StopServices and StartServices both use 0 for done, but their other numbers mean different
// things. For example, 2 is "cannot run" for stopping and "no root" for starting.
static_assert(kStopNoRoot == 1);
static_assert(kStopCannotRun == 2);
static_assert(kStopDeclined == 3);

// StartServicesResult
static_assert(kStartDone == 0);
static_assert(kStartNoRelease == 1);
static_assert(kStartNoRoot == 2);
static_assert(kStartCannotRun == 3);

// LogoffResult
static_assert(kLogoffStarted == 0);
// Here the refusal is negative while the decline is a positive 1, so a caller that tests only for
// a negative result treats a decline as no failure.
static_assert(kLogoffDeclined == 1);
static_assert(kLogoffRefused == -1);

// OkToRemoveResult
static_assert(kRemoveRefused == 0);
static_assert(kRemoveMayGo == 1);

// RemoveVersionResult
static_assert(kRemoveVersionOk == 0);
// Numbers -10 and -11 each stand for two names, and the assertions hold both names to the same
// value. A caller seeing -10 or -11 therefore cannot tell from the number alone which case
// happened.
static_assert(kRemoveVersionServersRunning == -7);
static_assert(kRemoveVersionFilesFailed == -8);
static_assert(kRemoveVersionDefaultKept == -9);
static_assert(kRemoveVersionNoRoot == -10);
static_assert(kRemoveVersionDbasesKept == -10);
static_assert(kRemoveVersionNoReleasesKey == -11);
static_assert(kRemoveVersionNotUnregistered == -11);

// RemoveFilesResult
static_assert(kFilesOk == 0);
// Number 2 is skipped, and the failure to delete stands apart at 101.
static_assert(kFilesNoSaveDir == 1);
static_assert(kFilesRawLogNotSaved == 3);
static_assert(kFilesConfigNotSaved == 4);
static_assert(kFilesDevicesNotSaved == 5);
static_assert(kFilesOrvellrcNotSaved == 6);
static_assert(kFilesNotDeleted == 101);

// LaunchJlogResult
static_assert(kJlogOk == 0);
// These start at 101 and skip 102 to 104, so they never clash with 0 for success.
static_assert(kJlogNoReport == 101);
static_assert(kJlogNotStarted == 105);
static_assert(kJlogWaitFailed == 106);
static_assert(kJlogTimedOut == 107);

// DbaseReleasesResult
static_assert(kDbaseReleasesOk == 0);
static_assert(kDbaseReleasesNoInfo == -1);

// RemovePreviousVersionsResult
static_assert(kRpvNext == 1);
static_assert(kRpvCancel == 2);
static_assert(kRpvBack == 101);
static_assert(kRpvAllRemoved == 10);
static_assert(kRpvNothingToOffer == 102);
static_assert(kRpvBadParameters == -1);
// The Brynd scan codes run -2 to -8 and skip -5. The Veldmark codes run -9 to -14 with no gap, so
// the two trees' codes are not simply offset from each other.
static_assert(kRpvBryndKeyInfo == -2);
static_assert(kRpvBryndNamesMemory == -3);
static_assert(kRpvBryndEnumFailed == -4);
static_assert(kRpvBryndDefaultSize == -6);
static_assert(kRpvBryndDefaultMemory == -7);
static_assert(kRpvBryndDefaultRead == -8);
static_assert(kRpvVeldmarkKeyInfo == -9);
static_assert(kRpvVeldmarkNamesMemory == -10);
static_assert(kRpvVeldmarkEnumFailed == -11);
static_assert(kRpvVeldmarkDefaultSize == -12);
static_assert(kRpvVeldmarkDefaultMemory == -13);
static_assert(kRpvVeldmarkDefaultRead == -14);
static_assert(kRpvDefaultsDiffer == -15);
// This is the only Rpv result from after the list is shown; it means GlobalOrvellCleanUp failed.
static_assert(kRpvCleanUpFailed == -16);

// GlobalCleanUpResult
static_assert(kCleanUpOk == 0);
static_assert(kCleanUpDirsNotHanded == -7);

// PerlKeysResult
static_assert(kPerlKeysOk == 0);
static_assert(kPerlKeysNotRun == -8);

// SystemFilesResult
static_assert(kSystemFilesOk == 0);
static_assert(kServiceLogKept == -1);
static_assert(kTraceKeyNotOpened == -2);
static_assert(kTraceFileNoSize == -3);
static_assert(kTraceFileNoValue == -5);
static_assert(kTraceFileKept == -6);

// SystemKeysResult
static_assert(kSystemKeysOk == 0);
static_assert(kSystemKeysPathKept == -6);

// OrvellKeyResult
static_assert(kOrvellKeyOk == 0);
// These follow the steps of removing the vendor key: opening, removing subkeys, reading
// information, closing and so on. The last code, -9, covers a key not closed after an earlier
// error.
static_assert(kVendorKeyNotOpened == -1);
static_assert(kOrvellSubkeysKept == -2);
static_assert(kOrvellKeyKept == -3);
static_assert(kVendorKeyNoInfo == -4);
static_assert(kVendorKeyNotClosed == -5);
static_assert(kSoftwareKeyNotOpened == -6);
static_assert(kVendorKeyKept == -7);
static_assert(kSoftwareKeyNotClosed == -8);
static_assert(kOrvellKeyNotClosedAfterError == -9);

// ServiceKeysResult
static_assert(kServiceKeysOk == 0);
static_assert(kServicesNotOpened == -1);
static_assert(kServicesNoInfo == -2);
static_assert(kServicesEnumFailed == -4);
static_assert(kServiceKeyKept == -5);
static_assert(kServicesNotClosed == -6);

// MsgKeyResult
static_assert(kMsgKeyOk == 0);
static_assert(kEventLogNotOpened == -1);
static_assert(kMsgKeyKept == -2);
static_assert(kEventLogNotClosed == -3);

// EnvOrvrootResult
static_assert(kEnvOrvrootOk == 0);
static_assert(kEnvOrvrootKeyNotOpened == -1);
static_assert(kEnvOrvrootKept == -2);
static_assert(kEnvOrvrootKeyNotClosed == -3);

// PathResult
static_assert(kPathOk == 0);
static_assert(kPathKeyNotOpened == -1);
static_assert(kPathNoSize == -2);
static_assert(kPathNoValue == -4);
static_assert(kPathNotSet == -5);
static_assert(kPathKeyNotClosed == -6);

// UsersResult
static_assert(kUsersOk == 0);
static_assert(kUserKept == -1);
static_assert(kGroupKept == -3);

// OrvmanDirsResult
static_assert(kOrvmanDirsOk == 0);
static_assert(kOrvmanDirsNotHanded == -4);

// ChooseDriveResult
static_assert(kChooseDriveNext == 1);
static_assert(kChooseDriveCancel == 2);
static_assert(kChooseDriveBack == 101);
static_assert(kChooseDriveNotShown == -1);

// RenameDirectoryResult
static_assert(kRenameOk == 0);
static_assert(kRenameFailed == -1);

// DeleteDirectoryResult
static_assert(kDeleteDirectoryRun == 0);
// Only 0 and 3 are pinned here.
static_assert(kDeleteDirectoryNotRun == 3);

// SpecialTestResult
static_assert(kSpecialTestDone == 0);

}  // namespace qmx::product
