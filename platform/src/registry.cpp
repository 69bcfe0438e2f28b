// The registry's conveniences, written once over its interface.
#include "platform/registry.h"

namespace qmx::platform {

// Asks twice: the first query, with no buffer, only learns the type and byte size, and the second
// fetches the data into a buffer of that size. Values that are not string types are refused with
// kInvalidParameter before any data is read.
Dword Registry::GetString(RegKey key, const std::string& name, std::string* out) {
    Dword type = 0, size = 0;
    Dword rc = QueryValue(key, name, &type, nullptr, &size);
    if (rc != kOk) return rc;
    if (type != kRegSz && type != kRegExpandSz) return kInvalidParameter;
    std::string buf(size, '\0');
    rc = QueryValue(key, name, &type, buf.data(), &size);
    if (rc != kOk) return rc;
    // The second query may report fewer bytes than the first did, so the buffer is cut to the size
    // it actually filled.
    buf.resize(size);
    size_t nul = buf.find('\0');
    // The stored size counts the terminating NUL, and a value may hold several; everything from
    // the first NUL on is dropped.
    if (nul != std::string::npos) buf.resize(nul);
    *out = buf;
    return kOk;
}

Dword Registry::SetString(RegKey key, const std::string& name, const std::string& value,
                          Dword type) {
    // The length passed includes the terminating NUL, as the registry stores string values.
    return SetValue(key, name, type, value.c_str(), static_cast<Dword>(value.size() + 1));
}

Dword Registry::SetDword(RegKey key, const std::string& name, Dword value) {
    // The value is written low byte first, so 0x12345678 is stored as the bytes 78 56 34 12,
    // whatever the host's byte order.
    unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16),
                          static_cast<unsigned char>(value >> 24)};
    return SetValue(key, name, kRegDword, b, 4);
}

}  // namespace qmx::platform
