/*
 * Maps each error code the platform uses to the Windows-style message text for it;
 * System::ErrorText returns this text unless a System overrides it. Every code yields a text:
 * codes that have no case here get a generic sentence that carries the number, so callers can put
 * the result into a message without checking it first.
 */
#include "platform/errors.h"

namespace qmx::platform {

// A pure lookup with no state and no allocation beyond the returned string, so any thread may call
// it. The texts end with a period, as the system messages do, so callers that append them after a
// colon get full sentences.
std::string ErrorText(Dword code) {
    switch (code) {
        case kOk:
            return "The operation completed successfully.";
        case kFileNotFound:
            return "The system cannot find the file specified.";
        case kPathNotFound:
            return "The system cannot find the path specified.";
        case kTooManyOpenFiles:
            return "The system cannot open the file.";
        case kAccessDenied:
            return "Access is denied.";
        case kInvalidHandle:
            return "The handle is invalid.";
        case kNotEnoughMemory:
            return "Not enough storage is available to process this command.";
        case kNotSameDevice:
            return "The system cannot move the file to a different disk drive.";
        case kWriteProtect:
            return "The media is write protected.";
        case kNotReady:
            return "The device is not ready.";
        case kSharingViolation:
            // The long texts are split across source lines by adjacent literals, which the
            // compiler joins into one string with no added blank or line break.
            return "The process cannot access the file because it is being used by another "
                   "process.";
        case kNotSupported:
            return "The request is not supported.";
        case kUnexpectedNetError:
            return "An unexpected network error occurred.";
        case kFileExists:
            return "The file exists.";
        case kInvalidParameter:
            return "The parameter is incorrect.";
        case kDiskFull:
            return "There is not enough space on the disk.";
        case kInsufficientBuffer:
            return "The data area passed to a system call is too small.";
        case kInvalidName:
            return "The filename, directory name, or volume label syntax is incorrect.";
        case kModuleNotFound:
            return "The specified module could not be found.";
        case kProcNotFound:
            return "The specified procedure could not be found.";
        case kDirNotEmpty:
            return "The directory is not empty.";
        case kBadPathname:
            return "The specified path is invalid.";
        case kAlreadyExists:
            return "Cannot create a file when that file already exists.";
        case kBadExeFormat:
            return "The program is not a valid application.";
        case kFilenameTooLong:
            return "The filename or extension is too long.";
        case kFileTooLarge:
            return "The file size exceeds the limit allowed and cannot be saved.";
        case kMoreData:
            return "More data is available.";
        case kWaitTimeout:
            return "The wait operation timed out.";
        case kNoMoreItems:
            return "No more data is available.";
        case kDirectoryInvalid:
            return "The directory name is invalid.";
        case kRegistryCorrupt:
            return "The registry is corrupted.";
        case kKeyDeleted:
            return "Illegal operation attempted on a registry key that has been marked for "
                   "deletion.";
        case kIoDevice:
            return "The request could not be performed because of an I/O device error.";
        case kTooManyLinks:
            return "An attempt was made to create more links on a file than the file system "
                   "supports.";
        case kInternalError:
            return "An internal error occurred.";
        case kNoSystemResources:
            return "Insufficient system resources exist to complete the requested service.";
        case kTimeoutExpired:
            return "This operation returned because the timeout period expired.";
        case kCantResolveFilename:
            return "The name of the file cannot be resolved by the system.";
        // kNoSuchAlias, kNerrGroupNotFound and kNerrUserNotFound are separate codes with separate
        // texts, so a caller that deletes local groups or users can show which lookup failed.
        case kNoSuchAlias:
            return "The specified local group does not exist.";
        case kNerrGroupNotFound:
            return "The group name could not be found.";
        case kNerrUserNotFound:
            return "The user name could not be found.";
        // Any code without a case, including codes from other components, falls here; the decimal
        // number is spliced in, so a code of 5000 with no case reads "Unknown error 5000.".
        default:
            return "Unknown error " + std::to_string(code) + ".";
    }
}

}  // namespace qmx::platform
