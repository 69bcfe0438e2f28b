// Registry tree utilities: copying a tree through the product's regutil.dll
// and emptying a key of its subkeys (at any depth) and values.
// Every key is a path below HKEY_LOCAL_MACHINE.
#pragma once

#include <string>

#include "setup_common/setup_common.h"

namespace qmx::product {

// Deletes every subkey of strKey, depth first; the key itself stays.
// 0 all deleted; -1 key not opened (a path naming the root, see
// NamesRegistryRoot, is never opened: system-text box for code 87); -2 key information not read; -3
// no memory; -5 a subkey not deleted; -6 enumeration failed; 1 a deeper level failed (that level
// has shown its box).
int DeleteSubkeys(std::string strKey);

// Deletes every value of strKey, the unnamed default value included.
// 0 all deleted; -1 key not opened (nor a path naming the root); -2 key
// information not read; -3 no memory; -4 a value not deleted; -5
// enumeration failed.
int DeleteKeyValues(std::string strKey);

// Empties the process-wide regutil.dll handle without unloading anything.
// For tests, which give every case a machine (and library loader) of its own.
void ForgetRegUtilLibrary();

// Exports.

// Results of CopyRegistryTree.
enum CopyRegistryTreeResult : int {
    kCopyTreeOk = 0,
    kCopyTreeNoLibrary = 1,   // regutil.dll not loaded
    kCopyTreeNoFunction = 2,  // CopyRegTree not found in it
    kCopyTreeFailed = 3,      // it failed, or a tree names the registry's root (nothing done)
};

// Hands the copy to CopyRegTree of <lpszBinDir>\<SUP|Brynd>\regutil.dll. The
// library is loaded by the first successful call and kept for the process.
QMX_EXPORT int QMX_API CopyRegistryTree(const char* lpszFromKey, const char* lpszFromName,
                                        const char* lpszToKey, const char* lpszToName,
                                        int bOverwrite, const char* lpszBinDir,
                                        const char* lpszVersionID);

// Results of ClearRegistryKey.
enum ClearRegistryKeyResult : int {
    kClearKeyOk = 0,
    kClearKeySubkeysLeft = -2,  // subkeys not all deleted (values untouched)
    kClearKeyValuesLeft = -3,   // values not all deleted
};

// Empties lpszKey of subkeys and values.
QMX_EXPORT int QMX_API ClearRegistryKey(const char* lpszKey);

}  // namespace qmx::product
