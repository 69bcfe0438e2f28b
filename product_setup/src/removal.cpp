#include "removal.h"

SA_EXPORT int SA_API RemoveVersion(int, const char*, const char*, int, int, int, const char*) { return 0; }
int RemoveVersionFiles(const char*, const char*, const char*, int, int) { return 0; }
void DetermineSaveFileSuffix(int& nSuffix) { ++nSuffix; }
int LaunchJlog(std::string, int, const char*) { return 0; }
int DeleteDbaseKeyReleaseValues(const char*, const char*) { return 0; }
bool IsRemovableReleaseDirectory(const std::string&) { return false; }
