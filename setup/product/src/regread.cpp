/*
 * Implements the registry reads declared beside it, each keeping the system's code so callers can
 * tell "not found" from other failures. OpenKeyIfThere and ReadRegString are the building blocks.
 * ReadKeyString and ListSubkeys chain them on a path, then close the key they opened and zero its
 * handle, so no caller sees a closed handle as open. ReadRegString and ReadSubkeyNames borrow a
 * work buffer sized from the registry's own figures and free it on every way out.
 */
#include "regread.h"

#include <cstdlib>
#include <cstring>

#include "work_buffer.h"

namespace qmx::product {

KeyOpened OpenKeyIfThere(const std::string& path, platform::Dword access) {
    KeyOpened opened;
    opened.code =
        platform::machine().registry().OpenKey(platform::kLocalMachine, path, access, &opened.key);
    if (opened.code == platform::kOk)
        opened.state = RegPresence::kPresent;
    else
        opened.state =
            opened.code == platform::kFileNotFound ? RegPresence::kMissing : RegPresence::kFailed;
    // Zeroed unless present, so a failed open never leaves a handle that looks usable.
    if (opened.state != RegPresence::kPresent) opened.key = 0;
    return opened;
}

StringRead ReadRegString(platform::RegKey key, const std::string& name) {
    platform::Registry& reg = platform::machine().registry();
    StringRead read;
    // The first query passes no buffer and only asks the stored size into read.size; that size
    // stays set even when a later step fails.
    read.code = reg.QueryValue(key, name, nullptr, nullptr, &read.size);
    if (read.code != platform::kOk) {
        read.failedAt = StringRead::kSize;
        return read;
    }
    const platform::Dword size = read.size;
    char* buffer = static_cast<char*>(AllocWorkBuffer(static_cast<std::size_t>(size) + 1));
    if (buffer == nullptr) {
        read.failedAt = StringRead::kMemory;
        read.code = platform::kNotEnoughMemory;
        return read;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(size) + 1);
    // `got` offers the full stored size, but the value is cut at `size` and the first terminator,
    // not at what `got` comes back as.
    platform::Dword got = size;
    read.code = reg.QueryValue(key, name, nullptr, buffer, &got);
    if (read.code == platform::kOk) {
        // The byte after the stored ones is zero: a value stored without its
        // terminator still ends there.
        read.value.assign(buffer, strnlen(buffer, static_cast<std::size_t>(size)));
    } else {
        read.failedAt = StringRead::kValue;
    }
    std::free(buffer);
    return read;
}

SubkeyNames ReadSubkeyNames(platform::RegKey key, std::vector<std::string>& names) {
    platform::Registry& reg = platform::machine().registry();
    platform::RegKeyInfo info;
    if (reg.QueryInfo(key, &info) != platform::kOk) return SubkeyNames::kNoKeyInfo;
    // The names arrive as strings; the buffer stands for the room the longest
    // name needs, so running out of memory is still reported.
    char* lpBuf =
        static_cast<char*>(AllocWorkBuffer(static_cast<std::size_t>(info.maxSubKeyLen) + 1));
    if (lpBuf == nullptr) return SubkeyNames::kNoMemory;
    platform::Dword rc = platform::kOk;
    // Indices climb from 0 until the registry answers kNoMoreItems, the only answer counted as a
    // complete list. Any other stop answers kEnumFailed, with the names read so far already
    // appended to `names`, which is never cleared.
    for (platform::Dword index = 0;; ++index) {
        std::string name;
        rc = reg.EnumKey(key, index, &name);
        if (rc == platform::kOk && name.size() > info.maxSubKeyLen)
            rc = platform::kMoreData;  // would not fit lpBuf
        if (rc != platform::kOk) break;
        std::memcpy(lpBuf, name.c_str(), name.size() + 1);
        names.push_back(lpBuf);
    }
    std::free(lpBuf);
    return rc == platform::kNoMoreItems ? SubkeyNames::kOk : SubkeyNames::kEnumFailed;
}

KeyStringRead ReadKeyString(const std::string& path, const std::string& name) {
    KeyStringRead result;
    result.opened = OpenKeyIfThere(path, platform::kKeyQueryValue);
    // A missing or failed key returns with `read` at its defaults, whose ok() is true and whose
    // value is empty, so callers must test opened.state first.
    if (result.opened.state != RegPresence::kPresent) return result;
    result.read = ReadRegString(result.opened.key, name);
    platform::machine().registry().CloseKey(result.opened.key);
    result.opened.key = 0;
    return result;
}

KeySubkeyNames ListSubkeys(const std::string& path, platform::Dword access,
                           std::vector<std::string>& names) {
    KeySubkeyNames result;
    result.opened = OpenKeyIfThere(path, access);
    if (result.opened.state != RegPresence::kPresent) return result;
    result.listed = ReadSubkeyNames(result.opened.key, names);
    platform::machine().registry().CloseKey(result.opened.key);
    result.opened.key = 0;
    return result;
}

}  // namespace qmx::product
