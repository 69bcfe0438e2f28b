// Arbitrary ini text read with every buffer size up to a small limit: the
// reader must stay inside the caller's buffer, terminate what it copies and
// report the count it copied. The first input line names the section and
// key to look up ("section=key").
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "machine/files.h"
#include "machine/machine.h"
#include "machine/profile.h"

namespace platform = qmx::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string machineDir = [] {
        std::string dir = FuzzStoreBase() + "/machine";
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/C").c_str(), 0700);
        return dir;
    }();
    static platform::MachineConfig config = [] {
        platform::MachineConfig c;
        c.drives.push_back(platform::DriveConfig{});
        return c;
    }();
    static platform::MachineFileSystem files(machineDir, config);
    static platform::MachineProfile profile(files);

    std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    std::string query = input.substr(0, nl);
    query = query.substr(0, query.find('\0'));
    const std::string body = nl == std::string::npos ? std::string() : input.substr(nl + 1);
    const size_t eq = query.find('=');
    const std::string section = query.substr(0, eq);
    const std::string key = eq == std::string::npos ? std::string() : query.substr(eq + 1);
    std::ofstream(machineDir + "/C/fuzz.ini", std::ios::binary | std::ios::trunc) << body;

    for (platform::Dword bufSize : {1u, 2u, 5u, 64u}) {
        // Guard bytes after the buffer catch any write past its end.
        std::vector<char> buf(bufSize + 8, '\x5a');
        const platform::Dword n =
            profile.GetString(section.c_str(), key.empty() ? nullptr : key.c_str(), "dflt",
                              buf.data(), bufSize, "C:\\fuzz.ini");
        for (platform::Dword i = bufSize; i < bufSize + 8; ++i) {
            if (buf[i] != '\x5a') std::abort();
        }
        if (n >= bufSize) std::abort();
        if (!key.empty() && buf[n] != '\0') std::abort();
    }
    return 0;
}
