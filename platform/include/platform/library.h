// Libraries: load a shared library by Windows name or path, look up functions.
//
// A ".dll" in the machine is a host shared object, or a symbolic link to
// one (ODBCCP32.DLL -> the host's ODBC installer library, qmxhist.dll ->
// qmxhist_windows.so). A name without a folder is searched as Windows searches:
// the caller's folder (when given), the system folder, the Windows folder,
// the current directory, then the machine's PATH. A name without an
// extension gets ".dll".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/errors.h"

namespace qmx::platform {

using LibraryHandle = std::uint32_t;

class LibraryLoader {
  public:
    virtual ~LibraryLoader() = default;

    // 126 not found, 193 not a loadable library.
    virtual Dword Load(const std::string& name, LibraryHandle* out,
                       const std::string& callerDir = "") = 0;
    // 127 when the library has no such function.
    virtual Dword GetProc(LibraryHandle lib, const std::string& name, void** out) = 0;
    virtual Dword Free(LibraryHandle lib) = 0;

    // Typed lookup: GetProc<int (*)(const char*)>(lib, "Fn", &fn).
    template <typename Fn>
    Dword GetProc(LibraryHandle lib, const std::string& name, Fn* out) {
        void* p = nullptr;
        Dword rc = GetProc(lib, name, &p);
        *out = rc == kOk ? reinterpret_cast<Fn>(p) : nullptr;
        return rc;
    }
};

// Passes every call on to the loader it wraps. A fake derives from it and
// overrides only the calls it changes.
class LibraryLoaderWrapper : public LibraryLoader {
  public:
    explicit LibraryLoaderWrapper(std::unique_ptr<LibraryLoader> target)
        : target_(std::move(target)) {}
    LibraryLoader& target() { return *target_; }

    Dword Load(const std::string& name, LibraryHandle* out,
               const std::string& callerDir = "") override {
        return target_->Load(name, out, callerDir);
    }
    Dword GetProc(LibraryHandle lib, const std::string& name, void** out) override {
        return target_->GetProc(lib, name, out);
    }
    Dword Free(LibraryHandle lib) override { return target_->Free(lib); }
    using LibraryLoader::GetProc;

  private:
    std::unique_ptr<LibraryLoader> target_;
};

}  // namespace qmx::platform
