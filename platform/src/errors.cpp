#include "platform/errors.h"

namespace qmx::platform {

std::string ErrorText(Dword code) {
    switch (code) {
        case kOk:
            return "The operation completed successfully.";
        case kFileNotFound:
            return "The system cannot find the file specified.";
        case kPathNotFound:
            return "The system cannot find the path specified.";
        case kAccessDenied:
            return "Access is denied.";
        case kInvalidHandle:
            return "The handle is invalid.";
        case kNotEnoughMemory:
            return "Not enough storage is available to process this command.";
        case kFileExists:
            return "The file exists.";
        case kInvalidParameter:
            return "The parameter is incorrect.";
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
        case kInternalError:
            return "An internal error occurred.";
        case kNoSuchAlias:
            return "The specified local group does not exist.";
        case kNerrGroupNotFound:
            return "The group name could not be found.";
        case kNerrUserNotFound:
            return "The user name could not be found.";
        default:
            return "Unknown error " + std::to_string(code) + ".";
    }
}

}  // namespace qmx::platform
