#include "regtree.h"

#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "platform/text.h"
#include "releases.h"
#include "setup_common/setup_common.h"
#include "work_buffer.h"

namespace pf = qmx::platform;
using qmx::setup::ErrorBox;
using qmx::setup::Format;
using qmx::setup::ModuleStateGuard;
using qmx::setup::OperationTrace;
using qmx::setup::SystemTextErrorBox;
using qmx::text::OrEmpty;

namespace {

// regutil.dll, loaded by the first successful CopyRegistryTree and kept for
// the life of the process; a failed load leaves it empty for the next try.
pf::LibraryHandle g_hRegUtil = 0;

using CopyRegTreeFn = int (*)(const char*, const char*, const char*, const char*, int);

int DeleteSubkeysOf(pf::Registry& reg, pf::RegKey parent, const std::string& subKey);

// Deletes `key`'s subkeys below the open handle; the body of DeleteSubkeys
// once the key is open.
int DeleteOpenKeySubkeys(pf::Registry& reg, pf::RegKey key) {
    static const char* const kOp = "DeleteSubkeys";
    pf::RegKeyInfo info;
    pf::Dword rc = reg.QueryInfo(key, &info);
    if (rc != pf::kOk) {
        SystemTextErrorBox(
            rc, Format("%s -- Bad call to RegQueryInfoKey returned %d", kOp, static_cast<int>(rc)));
        return -2;
    }
    // The work buffer of the Windows call: the longest subkey name + 1.
    char* lpBuf = static_cast<char*>(AllocWorkBuffer(static_cast<size_t>(info.maxSubKeyLen) + 1));
    if (lpBuf == nullptr) {
        ErrorBox("Can't malloc to lpBuf", kOp);
        return -3;
    }
    int nRetVal = 0;
    for (;;) {
        // Always index 0: the subkey found there is gone before the next pass.
        std::string name;
        rc = reg.EnumKey(key, 0, &name);
        if (rc == pf::kNoMoreItems) break;
        if (rc != pf::kOk) {
            SystemTextErrorBox(rc, Format("%s -- Bad call to RegEnumKeyEx returned %d", kOp,
                                          static_cast<int>(rc)));
            nRetVal = -6;
            break;
        }
        if (name.size() > info.maxSubKeyLen) {
            // A name longer than the key said: it would not fit the buffer.
            SystemTextErrorBox(pf::kMoreData, Format("%s -- Bad call to RegEnumKeyEx returned %d",
                                                     kOp, static_cast<int>(pf::kMoreData)));
            nRetVal = -6;
            break;
        }
        std::memcpy(lpBuf, name.c_str(), name.size() + 1);
        if (DeleteSubkeysOf(reg, key, lpBuf) != 0) {
            nRetVal = 1;  // the deeper level has shown its box
            break;
        }
        rc = reg.DeleteKey(key, lpBuf);
        if (rc != pf::kOk) {
            SystemTextErrorBox(rc, Format("%s -- Bad RegDeleteKey for \"%s\" returned %d", kOp,
                                          lpBuf, static_cast<int>(rc)));
            nRetVal = -5;
            break;
        }
    }
    std::free(lpBuf);
    return nRetVal;
}

// Opens a key that the caller will empty. A path that names the root
// itself is refused as a parameter no key answers to: emptying it would
// empty the whole registry.
pf::Dword OpenBelowRoot(pf::Registry& reg, const std::string& strKey, pf::Dword access,
                        pf::RegKey* key) {
    if (NamesRegistryRoot(strKey)) return pf::kInvalidParameter;
    return reg.OpenKey(pf::kLocalMachine, strKey, access, key);
}

// Opens `subKey` of `parent` and deletes every key below it. Each level is
// opened from its parent's handle, so a deep tree costs one step per level
// rather than a walk from the root for each.
int DeleteSubkeysOf(pf::Registry& reg, pf::RegKey parent, const std::string& subKey) {
    static const char* const kOp = "DeleteSubkeys";
    pf::RegKey key = 0;
    pf::Dword rc = parent == pf::kLocalMachine ? OpenBelowRoot(reg, subKey, pf::kKeyRead, &key)
                                               : reg.OpenKey(parent, subKey, pf::kKeyRead, &key);
    if (rc != pf::kOk) {
        SystemTextErrorBox(rc, Format("%s -- Bad call to RegOpenKeyEx", kOp));
        return -1;
    }
    int nRetVal = DeleteOpenKeySubkeys(reg, key);
    reg.CloseKey(key);
    return nRetVal;
}

}  // namespace

int DeleteSubkeys(std::string strKey) {
    return DeleteSubkeysOf(pf::machine().registry(), pf::kLocalMachine, strKey);
}

int DeleteKeyValues(std::string strKey) {
    static const char* const kOp = "DeleteKeyValues";
    pf::Registry& reg = pf::machine().registry();
    pf::RegKey key = 0;
    pf::Dword rc = OpenBelowRoot(reg, strKey, pf::kKeyRead | pf::kKeySetValue, &key);
    if (rc != pf::kOk) {
        SystemTextErrorBox(rc, Format("%s -- Bad call to RegOpenKeyEx", kOp));
        return -1;
    }
    int nRetVal = 0;
    pf::RegKeyInfo info;
    rc = reg.QueryInfo(key, &info);
    char* lpBuf = nullptr;
    if (rc != pf::kOk) {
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
            if (rc == pf::kNoMoreItems) break;
            if (rc == pf::kOk && name.size() > info.maxValueNameLen)
                rc = pf::kMoreData;  // would not fit lpBuf
            if (rc != pf::kOk) {
                SystemTextErrorBox(rc, Format("%s -- Bad call to RegEnumValue returned %d", kOp,
                                              static_cast<int>(rc)));
                nRetVal = -5;
                break;
            }
            std::memcpy(lpBuf, name.c_str(), name.size() + 1);
            rc = reg.DeleteValue(key, lpBuf);
            if (rc != pf::kOk) {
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

QMX_EXPORT int QMX_API CopyRegistryTree(const char* lpszFromKey, const char* lpszFromName,
                                        const char* lpszToKey, const char* lpszToName,
                                        int bOverwrite, const char* lpszBinDir,
                                        const char* lpszVersionID) {
    static const char* const kOp = "CopyRegistryTree";
    ModuleStateGuard guard;
    OperationTrace trace(kOp, {{"lpszFromKey", OrEmpty(lpszFromKey)},
                               {"lpszFromName", OrEmpty(lpszFromName)},
                               {"lpszToKey", OrEmpty(lpszToKey)},
                               {"lpszToName", OrEmpty(lpszToName)},
                               {"bOverwrite", std::to_string(bOverwrite)},
                               {"lpszBinDir", OrEmpty(lpszBinDir)},
                               {"lpszVersionID", OrEmpty(lpszVersionID)}});
    // CopyRegTree takes each tree as key and name below HKEY_LOCAL_MACHINE;
    // either pair naming the root would copy the whole registry or replace it.
    for (const std::string& tree : {Format("%s\\%s", OrEmpty(lpszFromKey), OrEmpty(lpszFromName)),
                                    Format("%s\\%s", OrEmpty(lpszToKey), OrEmpty(lpszToName))}) {
        if (NamesRegistryRoot(tree)) {
            ErrorBox(
                Format("Can't open key \"%s\": it names the root of the registry", tree.c_str()),
                kOp);
            return trace.Leave(3);
        }
    }
    std::string dllDir;
    DeriveDllLibraryDirFromVersionID(OrEmpty(lpszVersionID), dllDir);
    const std::string path =
        Format("%s\\%s\\%s", OrEmpty(lpszBinDir), dllDir.c_str(), "regutil.dll");

    pf::LibraryLoader& libs = pf::machine().libraries();
    int nRetVal = 0;
    if (g_hRegUtil == 0) {
        pf::LibraryHandle h = 0;
        pf::Dword rc = libs.Load(path, &h);
        if (rc != pf::kOk) {
            ErrorBox(
                Format("Bad call to LoadLibrary(\"%s\")  %d", path.c_str(), static_cast<int>(rc)),
                kOp);
            nRetVal = 1;
        } else {
            g_hRegUtil = h;
        }
    }
    if (nRetVal == 0) {
        CopyRegTreeFn copyRegTree = nullptr;
        pf::Dword rc = libs.GetProc(g_hRegUtil, "CopyRegTree", &copyRegTree);
        if (rc != pf::kOk || copyRegTree == nullptr) {
            ErrorBox(Format("Bad call to GetProcAddress for proc \"%s\"  %d", "CopyRegTree",
                            static_cast<int>(rc)),
                     kOp);
            nRetVal = 2;
        } else {
            // The product's library reads the registry from the machine.
            pf::machine().registry().Flush();
            int result = copyRegTree(OrEmpty(lpszFromKey), OrEmpty(lpszFromName),
                                     OrEmpty(lpszToKey), OrEmpty(lpszToName), bOverwrite);
            if (result != 0) {
                ErrorBox(
                    Format("Bad call to DLL function \"%s\" returned %d", "CopyRegTree", result),
                    kOp);
                nRetVal = 3;
            }
        }
    }
    return trace.Leave(nRetVal);
}

QMX_EXPORT int QMX_API ClearRegistryKey(const char* lpszKey) {
    static const char* const kOp = "ClearRegistryKey";
    ModuleStateGuard guard;
    const std::string key = OrEmpty(lpszKey);
    OperationTrace trace(kOp, {{"lpszKey", key}});
    int nRetVal = 0;
    int rc = DeleteSubkeys(key);
    if (rc != 0) {
        ErrorBox(Format("Bad call to DeleteSubkeys for key \"%s\" returned %d", key.c_str(), rc),
                 kOp);
        nRetVal = -2;
    } else if ((rc = DeleteKeyValues(key)) != 0) {
        ErrorBox(Format("Bad call to DeleteSubValues for key \"%s\" returned %d", key.c_str(), rc),
                 kOp);
        nRetVal = -3;
    }
    return trace.Leave(nRetVal);
}
