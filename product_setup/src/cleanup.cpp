/*
 * Each function returns a fixed result and reads neither its arguments nor the machine: the int
 * steps return 0, the drive check false, StripOrvmanFromPath its input unchanged, and NetErrorText
 * "( unknown error )" for every code.
 */
#include "cleanup.h"

SA_EXPORT int SA_API GlobalOrvellCleanUp(const char*) { return 0; }
int RemovePERLKeys(char) { return 0; }
int RemoveOrvellSystemFiles(const char*, const char*) { return 0; }
int RemoveOrvellSystemKeys(const char*, const char*) { return 0; }
int RemoveRootKeyOrvellKey(const char*, const char*) { return 0; }
int RemoveOrvellVersionKeys() { return 0; }
int RemoveOrvellMsgKey() { return 0; }
int RemoveEnvORVROOTKey() { return 0; }
int ModifyEnvironmentKeyVariablePATH() { return 0; }
int RemoveOrvellUsers() { return 0; }
int RemoveOrvmanDirFromAllDrives(const char*) { return 0; }
bool CheckDriveForInstalledOrvellVersions(char) { return false; }
std::string StripOrvmanFromPath(const std::string& strPath) { return strPath; }
const char* NetErrorText(unsigned long) { return "( unknown error )"; }
