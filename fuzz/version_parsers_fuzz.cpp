// Full and item version identifiers from arbitrary text: the parsers must
// never read past the string nor write into it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qmxhist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Product and version are separated by the first NUL, as two C strings.
    std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string product = input.substr(0, cut);
    std::string version = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    version = version.substr(0, version.find('\0'));
    const std::string before = version;

    HIST__FILE file{};
    int status = -1;
    char* itemVersion = nullptr;
    const int rc = HistGetProduct(&file, product.c_str(), version.c_str(), &status, &itemVersion);
    if (rc != 110 && rc != 111) std::free(file.Name);
    if (version != before) std::abort();
    if (itemVersion != nullptr) {
        // The item version points into the caller's string.
        if (itemVersion < version.c_str() || itemVersion > version.c_str() + version.size())
            std::abort();
    }
    int sp = 0;
    int num = 0;
    HistGetItemVersion(version.c_str(), &sp, &num);
    HistGetItemVersion(product.c_str(), &sp, &num);
    HistTypeToEnum(product.c_str());
    return 0;
}
