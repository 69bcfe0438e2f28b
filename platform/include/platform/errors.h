// Result codes of the platform layer.
//
// Every service answers with the code Windows would give for the same
// failure, so that setup code written against the Windows API keeps its
// error handling and its texts. 0 is success.
#pragma once

#include <cstdint>
#include <string>

namespace qmx::platform {

using Dword = std::uint32_t;

inline constexpr Dword kOk = 0;
inline constexpr Dword kFileNotFound = 2;
inline constexpr Dword kPathNotFound = 3;
inline constexpr Dword kTooManyOpenFiles = 4;
inline constexpr Dword kAccessDenied = 5;
inline constexpr Dword kInvalidHandle = 6;
inline constexpr Dword kNotEnoughMemory = 8;
inline constexpr Dword kNotSameDevice = 17;
inline constexpr Dword kWriteProtect = 19;  // a read-only file system
inline constexpr Dword kNotReady = 21;
inline constexpr Dword kSharingViolation = 32;
inline constexpr Dword kNotSupported = 50;
inline constexpr Dword kUnexpectedNetError = 59;
inline constexpr Dword kFileExists = 80;
inline constexpr Dword kInvalidParameter = 87;
inline constexpr Dword kDiskFull = 112;  // no space left, or the disk quota used up
inline constexpr Dword kInsufficientBuffer = 122;
inline constexpr Dword kInvalidName = 123;
inline constexpr Dword kModuleNotFound = 126;
inline constexpr Dword kProcNotFound = 127;
inline constexpr Dword kDirNotEmpty = 145;
inline constexpr Dword kBadPathname = 161;
inline constexpr Dword kAlreadyExists = 183;
inline constexpr Dword kBadExeFormat = 193;
inline constexpr Dword kFilenameTooLong = 206;
inline constexpr Dword kFileTooLarge = 223;
inline constexpr Dword kMoreData = 234;
inline constexpr Dword kWaitTimeout = 258;
inline constexpr Dword kNoMoreItems = 259;
inline constexpr Dword kDirectoryInvalid = 267;
inline constexpr Dword kRegistryCorrupt = 1015;
inline constexpr Dword kKeyDeleted = 1018;
inline constexpr Dword kIoDevice = 1117;
inline constexpr Dword kTooManyLinks = 1142;
inline constexpr Dword kInternalError = 1359;
inline constexpr Dword kNoSystemResources = 1450;
inline constexpr Dword kTimeoutExpired = 1460;
inline constexpr Dword kCantResolveFilename = 1921;  // a loop of links
inline constexpr Dword kNoSuchAlias = 1376;          // local group does not exist
inline constexpr Dword kNerrGroupNotFound = 2220;
inline constexpr Dword kNerrUserNotFound = 2221;

// Wait results (not error codes): what a wait on a process answers.
inline constexpr Dword kWaitObject0 = 0;
inline constexpr Dword kWaitFailed = 0xFFFFFFFFu;
// The time limit that waits without limit.
inline constexpr Dword kInfinite = 0xFFFFFFFFu;

// The system's message text for a code, as a system-text error box shows it
// (English, no trailing line break). Unknown codes get "Unknown error <n>.".
std::string ErrorText(Dword code);

}  // namespace qmx::platform
