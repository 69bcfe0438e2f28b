#include "regtree.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "platform/machine.h"
#include "product.h"
#include "releases.h"
#include "setup_common/setup_common.h"
#include "work_buffer.h"

namespace qmx::product {

namespace {

// regutil.dll, loaded by the first successful CopyRegistryTree and kept for
// the life of the process; a failed load leaves it empty for the next try.
platform::LibraryHandle g_hRegUtil = 0;

using CopyRegTreeFn = int (*)(const char*, const char*, const char*, const char*, int);

// Opens a key that the caller will empty. A path that names the root
// itself is refused as a parameter no key answers to: emptying it would
// empty the whole registry.
platform::Dword OpenBelowRoot(platform::Registry& reg, const std::string& strKey,
                              platform::Dword access, platform::RegKey* key) {
    if (NamesRegistryRoot(strKey)) return platform::kInvalidParameter;
    return reg.OpenKey(platform::kLocalMachine, strKey, access, key);
}

// One key of the tree DeleteSubkeys is emptying: its handle, and the work
// buffer of the Windows call (the longest subkey name + 1), which holds
// the name of the subkey being emptied below it.
struct Level {
    platform::RegKey key = 0;
    char* lpBuf = nullptr;
    platform::Dword maxSubKeyLen = 0;
};

// Opens `subKey` of `parent` (each level from its parent's handle, so a
// deep tree costs one step per level rather than a walk from the root for
// each) and readies its buffer. 0, or the level's failure code with its box
// shown.
int EnterLevel(platform::Registry& reg, platform::RegKey parent, const std::string& subKey,
               Level* level) {
    static const char* const kOp = "DeleteSubkeys";
    platform::Dword rc = parent == platform::kLocalMachine
                             ? OpenBelowRoot(reg, subKey, platform::kKeyRead, &level->key)
                             : reg.OpenKey(parent, subKey, platform::kKeyRead, &level->key);
    if (rc != platform::kOk) {
        return FailWithSystemTextBox(-1, rc, Format("%s -- Bad call to RegOpenKeyEx", kOp));
    }
    platform::RegKeyInfo info;
    rc = reg.QueryInfo(level->key, &info);
    if (rc != platform::kOk) {
        SystemTextErrorBox(
            rc, Format("%s -- Bad call to RegQueryInfoKey returned %d", kOp, static_cast<int>(rc)));
        reg.CloseKey(level->key);
        return -2;
    }
    level->maxSubKeyLen = info.maxSubKeyLen;
    level->lpBuf = static_cast<char*>(AllocWorkBuffer(static_cast<size_t>(info.maxSubKeyLen) + 1));
    if (level->lpBuf == nullptr) {
        ErrorBox("Can't malloc to lpBuf", kOp);
        reg.CloseKey(level->key);
        return -3;
    }
    return 0;
}

void LeaveLevel(platform::Registry& reg, const Level& level) {
    std::free(level.lpBuf);
    reg.CloseKey(level.key);
}

}  // namespace

// Deletes every key below `strKey`, deepest first. The levels open at once
// are kept in a list of their own rather than on the call stack, so a tree
// of any depth is emptied. A failure at the key itself answers its code;
// one further down has shown its box and answers 1.
int DeleteSubkeys(std::string strKey) {
    static const char* const kOp = "DeleteSubkeys";
    platform::Registry& reg = platform::machine().registry();
    std::vector<Level> levels(1);
    if (int rc = EnterLevel(reg, platform::kLocalMachine, strKey, &levels.back())) return rc;
    int failure = 0;
    std::size_t failedAt = 0;  // the level the failure belongs to
    while (!levels.empty() && failure == 0) {
        Level& level = levels.back();
        failedAt = levels.size() - 1;
        // Always index 0: the subkey found there is gone before the next pass.
        std::string name;
        platform::Dword rc = reg.EnumKey(level.key, 0, &name);
        if (rc == platform::kNoMoreItems) {
            // This key is empty now: it goes, from its parent's handle.
            LeaveLevel(reg, level);
            levels.pop_back();
            if (levels.empty()) break;
            Level& parent = levels.back();
            rc = reg.DeleteKey(parent.key, parent.lpBuf);
            if (rc != platform::kOk) {
                SystemTextErrorBox(rc, Format("%s -- Bad RegDeleteKey for \"%s\" returned %d", kOp,
                                              parent.lpBuf, static_cast<int>(rc)));
                failure = -5;
                failedAt = levels.size() - 1;
            }
        } else if (rc != platform::kOk || name.size() > level.maxSubKeyLen) {
            // A name longer than the key said would not fit the buffer.
            if (rc == platform::kOk) rc = platform::kMoreData;
            SystemTextErrorBox(rc, Format("%s -- Bad call to RegEnumKeyEx returned %d", kOp,
                                          static_cast<int>(rc)));
            failure = -6;
        } else {
            std::memcpy(level.lpBuf, name.c_str(), name.size() + 1);
            Level child;
            if (int c = EnterLevel(reg, level.key, level.lpBuf, &child)) {
                failure = c;
                failedAt = levels.size();
            } else {
                levels.push_back(child);
            }
        }
    }
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) LeaveLevel(reg, *it);
    if (failure == 0) return 0;
    return failedAt == 0 ? failure : 1;
}

int DeleteKeyValues(std::string strKey) {
    static const char* const kOp = "DeleteKeyValues";
    platform::Registry& reg = platform::machine().registry();
    platform::RegKey key = 0;
    platform::Dword rc =
        OpenBelowRoot(reg, strKey, platform::kKeyRead | platform::kKeySetValue, &key);
    if (rc != platform::kOk)
        return FailWithSystemTextBox(-1, rc, Format("%s -- Bad call to RegOpenKeyEx", kOp));
    int nRetVal = 0;
    platform::RegKeyInfo info;
    rc = reg.QueryInfo(key, &info);
    char* lpBuf = nullptr;
    if (rc != platform::kOk) {
        SystemTextErrorBox(
            rc, Format("%s -- Bad call to RegQueryInfoKey returned %d", kOp, static_cast<int>(rc)));
        nRetVal = -2;
    } else if ((lpBuf = static_cast<char*>(
                    AllocWorkBuffer(static_cast<size_t>(info.maxValueNameLen) + 1))) == nullptr) {
        ErrorBox("Can't malloc to lpBuf", kOp);
        nRetVal = -3;
    } else {
        for (;;) {
            std::string name;
            rc = reg.EnumValue(key, 0, &name);
            if (rc == platform::kNoMoreItems) break;
            if (rc == platform::kOk && name.size() > info.maxValueNameLen)
                rc = platform::kMoreData;  // would not fit lpBuf
            if (rc != platform::kOk) {
                SystemTextErrorBox(rc, Format("%s -- Bad call to RegEnumValue returned %d", kOp,
                                              static_cast<int>(rc)));
                nRetVal = -5;
                break;
            }
            std::memcpy(lpBuf, name.c_str(), name.size() + 1);
            rc = reg.DeleteValue(key, lpBuf);
            if (rc != platform::kOk) {
                SystemTextErrorBox(rc, Format("%s -- Bad RegDeleteValue for \"%s\" returned %d",
                                              kOp, lpBuf, static_cast<int>(rc)));
                nRetVal = -4;
                break;
            }
        }
        std::free(lpBuf);
    }
    reg.CloseKey(key);
    return nRetVal;
}

void ForgetRegUtilLibrary() {
    g_hRegUtil = 0;
}

namespace {

// CopyRegTree takes each tree as key and name below HKEY_LOCAL_MACHINE;
// either pair naming the root would copy the whole registry or replace it.
bool RefuseRootTree(const std::string& tree) {
    if (!NamesRegistryRoot(tree)) return false;
    return FailWithBox(
        true, Format("Can't open key \"%s\": it names the root of the registry", tree.c_str()),
        "CopyRegistryTree");
}

// Loads regutil.dll from `path` unless an earlier call has.
int LoadRegUtil(platform::LibraryLoader& libs, const std::string& path) {
    if (g_hRegUtil != 0) return kCopyTreeOk;
    platform::LibraryHandle h = 0;
    const platform::Dword rc = libs.Load(path, &h);
    if (rc != platform::kOk) {
        return FailWithBox(
            kCopyTreeNoLibrary,
            Format("Bad call to LoadLibrary(\"%s\")  %d", path.c_str(), static_cast<int>(rc)),
            "CopyRegistryTree");
    }
    g_hRegUtil = h;
    return kCopyTreeOk;
}

int CallCopyRegTree(platform::LibraryLoader& libs, const char* fromKey, const char* fromName,
                    const char* toKey, const char* toName, int bOverwrite) {
    CopyRegTreeFn copyRegTree = nullptr;
    const platform::Dword rc = libs.GetProc(g_hRegUtil, "CopyRegTree", &copyRegTree);
    if (rc != platform::kOk || copyRegTree == nullptr) {
        return FailWithBox(kCopyTreeNoFunction,
                           Format("Bad call to GetProcAddress for proc \"%s\"  %d", "CopyRegTree",
                                  static_cast<int>(rc)),
                           "CopyRegistryTree");
    }
    // The product's library reads the registry from the machine.
    platform::machine().registry().Flush();
    const int result = copyRegTree(fromKey, fromName, toKey, toName, bOverwrite);
    if (result != 0) {
        return FailWithBox(
            kCopyTreeFailed,
            Format("Bad call to DLL function \"%s\" returned %d", "CopyRegTree", result),
            "CopyRegistryTree");
    }
    return kCopyTreeOk;
}

int CopyTree(const char* fromKey, const char* fromName, const char* toKey, const char* toName,
             int bOverwrite, const char* binDir, const char* versionID) {
    if (RefuseRootTree(Format("%s\\%s", fromKey, fromName)) ||
        RefuseRootTree(Format("%s\\%s", toKey, toName)))
        return kCopyTreeFailed;
    std::string dllDir;
    DeriveDllLibraryDirFromVersionID(versionID, dllDir);
    const std::string path = Format("%s\\%s\\%s", binDir, dllDir.c_str(), "regutil.dll");
    platform::LibraryLoader& libs = platform::machine().libraries();
    if (int rc = LoadRegUtil(libs, path)) return rc;
    return CallCopyRegTree(libs, fromKey, fromName, toKey, toName, bOverwrite);
}

}  // namespace

QMX_EXPORT int QMX_API CopyRegistryTree(const char* lpszFromKey, const char* lpszFromName,
                                        const char* lpszToKey, const char* lpszToName,
                                        int bOverwrite, const char* lpszBinDir,
                                        const char* lpszVersionID) try {
    ModuleStateGuard guard;
    OperationTrace trace("CopyRegistryTree", {{"lpszFromKey", OrEmpty(lpszFromKey)},
                                              {"lpszFromName", OrEmpty(lpszFromName)},
                                              {"lpszToKey", OrEmpty(lpszToKey)},
                                              {"lpszToName", OrEmpty(lpszToName)},
                                              {"bOverwrite", std::to_string(bOverwrite)},
                                              {"lpszBinDir", OrEmpty(lpszBinDir)},
                                              {"lpszVersionID", OrEmpty(lpszVersionID)}});
    if (!RegistryReadable("CopyRegistryTree")) return trace.Leave(kCopyTreeFailed);
    return trace.Leave(CopyTree(OrEmpty(lpszFromKey), OrEmpty(lpszFromName), OrEmpty(lpszToKey),
                                OrEmpty(lpszToName), bOverwrite, OrEmpty(lpszBinDir),
                                OrEmpty(lpszVersionID)));
} catch (...) {
    return setup::ExportFailed("CopyRegistryTree", kCopyTreeFailed);
}

QMX_EXPORT int QMX_API ClearRegistryKey(const char* lpszKey) try {
    static const char* const kOp = "ClearRegistryKey";
    ModuleStateGuard guard;
    const std::string key = OrEmpty(lpszKey);
    OperationTrace trace(kOp, {{"lpszKey", key}});
    if (!RegistryReadable(kOp)) return trace.Leave(kClearKeySubkeysLeft);
    int nRetVal = kClearKeyOk;
    int rc = DeleteSubkeys(key);
    if (rc != 0) {
        ErrorBox(Format("Bad call to DeleteSubkeys for key \"%s\" returned %d", key.c_str(), rc),
                 kOp);
        nRetVal = kClearKeySubkeysLeft;
    } else if ((rc = DeleteKeyValues(key)) != 0) {
        ErrorBox(Format("Bad call to DeleteSubValues for key \"%s\" returned %d", key.c_str(), rc),
                 kOp);
        nRetVal = kClearKeyValuesLeft;
    }
    return trace.Leave(nRetVal);
} catch (...) {
    return setup::ExportFailed("ClearRegistryKey", kClearKeySubkeysLeft);
}

}  // namespace qmx::product
