// The profile's convenience form, written once over its interface.
#include "platform/profile.h"

namespace qmx::platform {

std::string Profile::GetString(const std::string& section, const std::string& key,
                               const std::string& defaultValue, const std::string& winPath) {
    // Grow until the value fits: the char form truncates silently.
    for (Dword size = 256; size <= (1u << 24); size *= 4) {
        std::string buf(size, '\0');
        Dword n = GetString(section.c_str(), key.c_str(), defaultValue.c_str(), buf.data(), size,
                            winPath);
        if (n < size - 1) return buf.substr(0, n);
    }
    return defaultValue;
}

}  // namespace qmx::platform
