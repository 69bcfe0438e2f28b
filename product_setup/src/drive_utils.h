// Destination drive dialog, directory utilities, the Exit Setup question,
// the Please Wait window and the test export.
#ifndef PRODUCT_SETUP_DRIVE_UTILS_H
#define PRODUCT_SETUP_DRIVE_UTILS_H

#include <cstdint>
#include <string>

#include "sa_export.h"

// Free-space text of a drive row: "   %2.0f Mb free space" up to 1024 MB,
// "   %2.1f Gb free space" above.
std::string FormatFreeSpace(std::uint64_t nBytesFree);
// Asks the system for the free space of a drive root ("C:\"); a failure shows
// a system-text box and counts as 0 bytes.
std::string GetFreeSpaceCString(std::string strRoot);

#endif  // PRODUCT_SETUP_DRIVE_UTILS_H
