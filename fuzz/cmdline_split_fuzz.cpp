// The Windows command-line splitter on arbitrary text: it must end, stay in
// bounds, and give arguments that hold no byte the line did not have.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::string text = line.substr(0, line.find('\0'));
    const std::vector<std::string> args = qmx::platform::SplitCommandLine(text);
    std::size_t total = 0;
    for (const std::string& a : args) total += a.size();
    // Splitting only removes quotes, blanks and escaping backslashes.
    if (total > text.size()) std::abort();
    // Splitting is deterministic.
    if (qmx::platform::SplitCommandLine(text) != args) std::abort();
    return 0;
}
