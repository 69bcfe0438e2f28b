/*
 * Loads host shared libraries for the machine under Windows-style names and hands out small
 * integer handles for them. Load turns a name into candidate paths, maps each through the
 * machine's file system to a host path and opens it with dlopen. GetProc and Free then look the
 * handle up in the shared map, and whatever is still open when the loader is destroyed is closed.
 */
#include "machine/library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>

#include "machine/files.h"
#include "machine/machine.h"
#include "odbc_host.h"
#include "util.h"

namespace qmx::platform {

// Holds the search folders copied from the configuration and the open libraries by handle; next
// starts at 1, so a handle of 0 never names a library.
struct HostLibraryLoader::Impl {
    MachineFileSystem& files;
    std::string windowsDir, systemDir, path;
    std::map<LibraryHandle, void*> libs;
    LibraryHandle next = 1;
    explicit Impl(MachineFileSystem& f) : files(f) {}
};

HostLibraryLoader::HostLibraryLoader(MachineFileSystem& files, const MachineConfig& config)
    : impl_(std::make_unique<Impl>(files)) {
    impl_->windowsDir = config.windowsDir;
    impl_->systemDir = config.systemDir;
    impl_->path = config.path;
}

HostLibraryLoader::~HostLibraryLoader() {
    for (auto& [h, p] : impl_->libs) ::dlclose(p);
}

Dword HostLibraryLoader::Load(const std::string& name, LibraryHandle* out,
                              const std::string& callerDir) {
    if (!out) return kInvalidParameter;
    *out = 0;
    if (name.empty()) return kInvalidParameter;
    // Only the last path part decides the extension: "foo" becomes "foo.dll", "foo.ocx" stays,
    // "foo." becomes "foo", and "a.b\\foo" still gets ".dll".
    std::string file = name;
    std::string last = file.substr(
        file.find_last_of("\\/:") == std::string::npos ? 0 : file.find_last_of("\\/:") + 1);
    if (last.find('.') == std::string::npos)
        file += ".dll";
    else if (!file.empty() && file.back() == '.')
        file.pop_back();  // "name." means no extension

    std::vector<std::string> candidates;
    bool hasFolder = file.find_first_of("\\/:") != std::string::npos;
    // A name with a folder is tried only as given. A bare name is tried in the caller's folder,
    // then system, windows, the current folder, and each non-empty entry of the ;-separated path.
    if (hasFolder) {
        candidates.push_back(file);
    } else {
        if (!callerDir.empty()) candidates.push_back(callerDir + "\\" + file);
        candidates.push_back(impl_->systemDir + "\\" + file);
        candidates.push_back(impl_->windowsDir + "\\" + file);
        candidates.push_back(file);  // current directory
        for (const auto& dir : detail::Split(impl_->path, ';')) {
            std::string d = detail::Trim(dir);
            if (!d.empty()) candidates.push_back(d + "\\" + file);
        }
    }
    // Candidates that do not map to a host path are skipped, but the first one that maps settles
    // the result: a failed stat, a non-regular file or a dlopen error ends the search.
    for (const auto& c : candidates) {
        std::string host;
        if (impl_->files.ToHostLibraryPath(c, &host) != kOk) continue;
        // dlopen would wait for ever on a FIFO planted at the name.
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            machine().system().Trace("LoadLibrary " + c + ": not a regular file");
            return kBadExeFormat;
        }
        void* h = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* err = ::dlerror();
            machine().system().Trace(std::string("LoadLibrary ") + c + ": " + (err ? err : "?"));
            return kBadExeFormat;
        }
        LibraryHandle id = impl_->next++;
        impl_->libs[id] = h;
        *out = id;
        return kOk;
    }
    return kModuleNotFound;
}

Dword HostLibraryLoader::GetProc(LibraryHandle lib, const std::string& name, void** out) {
    if (!out) return kInvalidParameter;
    *out = nullptr;
    auto it = impl_->libs.find(lib);
    if (it == impl_->libs.end()) return kInvalidHandle;
    ::dlerror();
    void* p = ::dlsym(it->second, name.c_str());
    if (!p) return kProcNotFound;
    *out = detail::WindowsOdbcAnswers(it->second, name, p);
    return kOk;
}

Dword HostLibraryLoader::Free(LibraryHandle lib) {
    auto it = impl_->libs.find(lib);
    if (it == impl_->libs.end()) return kInvalidHandle;
    ::dlclose(it->second);
    impl_->libs.erase(it);
    return kOk;
}

}  // namespace qmx::platform
