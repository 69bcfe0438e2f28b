#include "defaults.h"

#include "releases.h"

// Placeholder bodies until the platform layer lands.
int ClearDefaultKeyValues(std::string) { return -1; }

SA_EXPORT int SA_API GetDefaultVersion(char* lpszDefaultVersion) {
  if (lpszDefaultVersion) lpszDefaultVersion[0] = '\0';
  return 0;
}

SA_EXPORT int SA_API SetDefaultVersion(const char*, const char*, const char*, const char*) { return -1; }

SA_EXPORT int SA_API FindLatestRelatedVersion(const char*, char* lpszLatestRelatedVersion) {
  if (lpszLatestRelatedVersion) lpszLatestRelatedVersion[0] = '\0';
  return 1;
}

SA_EXPORT int SA_API ClearDefaultEntryInUnusedRegistryTree(const char*) { return 0; }
