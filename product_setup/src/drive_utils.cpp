#include "drive_utils.h"

#include <cstdio>

std::string FormatFreeSpace(std::uint64_t nBytesFree) {
  // Megabytes as the low and high halves of the byte count give them.
  const std::uint32_t low = static_cast<std::uint32_t>(nBytesFree);
  const std::uint32_t high = static_cast<std::uint32_t>(nBytesFree >> 32);
  const double megabytes = static_cast<double>(low >> 20) + static_cast<double>(high) * 4096.0;
  char text[64];
  if (megabytes > 1024.0)
    std::snprintf(text, sizeof text, "   %2.1f Gb free space", megabytes / 1024.0);
  else
    std::snprintf(text, sizeof text, "   %2.0f Mb free space", megabytes);
  return text;
}

// Placeholder until the platform layer lands.
std::string GetFreeSpaceCString(std::string) { return FormatFreeSpace(0); }
