// The one way tests make a platform call fail: a service wrapped in a
// class that asks the fault rules before passing each call on.
#include <sys/stat.h>

#include "common/host_file.h"
#include "common/text.h"
#include "testing/testing.h"

namespace qmx::platform::testing {

namespace {

// A key path as the registry keeps it: empty parts left out.
std::string KeyPath(const std::string& path) {
    std::string out;
    for (const auto& part : text::Split(path, '\\')) {
        if (part.empty()) continue;
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

// The inode at `path`; 0 when there is no file.
ino_t FileAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class FaultyFiles : public FileSystem {
  public:
    explicit FaultyFiles(std::unique_ptr<FileSystem> inner) : inner_(std::move(inner)) {}
    Faults faults;

    Dword ToHostPath(const std::string& w, std::string* h) override {
        if (Dword f = Fail("ToHostPath", w)) return f;
        return inner_->ToHostPath(w, h);
    }
    Dword FullPath(const std::string& w, std::string* o) override {
        if (Dword f = Fail("FullPath", w)) return f;
        return inner_->FullPath(w, o);
    }
    std::vector<std::string> DriveRoots() override { return inner_->DriveRoots(); }
    DriveType GetDriveType(const std::string& r) override { return inner_->GetDriveType(r); }
    Dword GetFreeSpace(const std::string& r, std::uint64_t* b) override {
        if (Dword f = Fail("GetFreeSpace", r)) return f;
        return inner_->GetFreeSpace(r, b);
    }
    std::string GetCurrentDirectory() override { return inner_->GetCurrentDirectory(); }
    Dword SetCurrentDirectory(const std::string& w) override {
        if (Dword f = Fail("SetCurrentDirectory", w)) return f;
        return inner_->SetCurrentDirectory(w);
    }
    Dword GetAttributes(const std::string& w, Dword* a) override {
        if (Dword f = Fail("GetAttributes", w)) return f;
        return inner_->GetAttributes(w, a);
    }
    Dword CopyFile(const std::string& from, const std::string& to, bool failIfExists) override {
        if (Dword f = Fail("CopyFile", from, to)) return f;
        return inner_->CopyFile(from, to, failIfExists);
    }
    Dword DeleteFile(const std::string& w) override {
        if (Dword f = Fail("DeleteFile", w)) return f;
        return inner_->DeleteFile(w);
    }
    Dword MoveFile(const std::string& from, const std::string& to) override {
        if (Dword f = Fail("MoveFile", from, to)) return f;
        return inner_->MoveFile(from, to);
    }
    Dword CreateDirectory(const std::string& w) override {
        if (Dword f = Fail("CreateDirectory", w)) return f;
        return inner_->CreateDirectory(w);
    }
    Dword RemoveDirectory(const std::string& w) override {
        if (Dword f = Fail("RemoveDirectory", w)) return f;
        return inner_->RemoveDirectory(w);
    }
    Dword Find(const std::string& pattern, std::vector<FindEntry>* out) override {
        if (Dword f = Fail("Find", pattern)) return f;
        return inner_->Find(pattern, out);
    }
    Dword ReadFile(const std::string& w, std::string* c) override {
        if (Dword f = Fail("ReadFile", w)) return f;
        return inner_->ReadFile(w, c);
    }
    Dword WriteFile(const std::string& w, const std::string& c) override {
        if (Dword f = Fail("WriteFile", w)) return f;
        return inner_->WriteFile(w, c);
    }

  private:
    Dword Fail(const char* op, const std::string& path, const std::string& name = "") const {
        return faults.Check({op, path, name});
    }
    // Services that map paths through the machine's own file system keep it
    // alive in here.
    std::unique_ptr<FileSystem> inner_;
};

class FaultySystem : public System {
  public:
    explicit FaultySystem(std::unique_ptr<System> inner) : inner_(std::move(inner)) {}
    Faults faults;

    std::string CommandLine() override { return inner_->CommandLine(); }
    void SetCommandLine(const std::string& c) override { inner_->SetCommandLine(c); }
    std::string WindowsDirectory() override { return inner_->WindowsDirectory(); }
    std::string SystemDirectory() override { return inner_->SystemDirectory(); }
    std::string ErrorText(Dword code) override { return inner_->ErrorText(code); }
    Dword RequestLogoff(Dword flags, Dword reason) override {
        if (Dword f = faults.Check({"RequestLogoff", "", ""})) return f;
        return inner_->RequestLogoff(flags, reason);
    }
    Dword DeleteLocalUser(const std::string& name) override {
        if (Dword f = faults.Check({"DeleteLocalUser", "", name})) return f;
        return inner_->DeleteLocalUser(name);
    }
    Dword DeleteLocalGroup(const std::string& name) override {
        if (Dword f = faults.Check({"DeleteLocalGroup", "", name})) return f;
        return inner_->DeleteLocalGroup(name);
    }
    // A failing rule drops the note; a rule may also throw, to stand for a
    // failure deep inside an operation that traces.
    void Trace(const std::string& note) override {
        if (faults.Check({"Trace", "", note}) == kOk) inner_->Trace(note);
    }

  private:
    std::unique_ptr<System> inner_;
};

}  // namespace

Dword Faults::Check(const Call& call) const {
    for (const auto& rule : rules_)
        if (Dword code = rule(call)) return code;
    return kOk;
}

// ---- TestRegistry ---------------------------------------------------------

TestRegistry::TestRegistry(std::string regFile) : inner_(regFile), regFile_(std::move(regFile)) {}

TestRegistry::~TestRegistry() = default;

void TestRegistry::DenyAccess(const std::string& keyPath, Dword rights) {
    faults.Add([path = KeyPath(keyPath), rights](const Call& c) -> Dword {
        bool opens = c.op == "OpenKey" || c.op == "CreateKey" || c.op == "DeleteKey";
        return opens && (rights & c.access & 0xFFFF) != 0 && text::IEquals(c.path, path)
                   ? kAccessDenied
                   : kOk;
    });
}

void TestRegistry::InjectFault(const std::string& keyPath, const std::string& op, Dword code) {
    faults.Add([path = KeyPath(keyPath), op, code](const Call& c) -> Dword {
        return c.op == op && text::IEquals(c.path, path) ? code : kOk;
    });
}

std::string TestRegistry::PathOf(RegKey key, const std::string& subKey) const {
    std::string base;
    if (key != kLocalMachine) {
        auto it = paths_.find(key);
        if (it != paths_.end()) base = it->second;
    }
    return KeyPath(base + "\\" + subKey);
}

Dword TestRegistry::Fail(const char* op, RegKey key, const std::string& name, bool withData) const {
    return faults.Check({op, PathOf(key), name, 0, withData});
}

Dword TestRegistry::OpenKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out) {
    std::string path = PathOf(parent, subKey);
    if (Dword f = faults.Check({"OpenKey", path, "", access})) {
        if (out) *out = 0;
        return f;
    }
    Dword rc = inner_.OpenKey(parent, subKey, access, out);
    if (rc == kOk) paths_[*out] = path;
    return rc;
}

Dword TestRegistry::CreateKey(RegKey parent, const std::string& subKey, Dword access, RegKey* out,
                              bool* created) {
    std::string path = PathOf(parent, subKey);
    if (Dword f = faults.Check({"CreateKey", path, "", access})) {
        if (out) *out = 0;
        if (created) *created = false;
        return f;
    }
    Dword rc = inner_.CreateKey(parent, subKey, access, out, created);
    if (rc == kOk) paths_[*out] = path;
    return rc;
}

Dword TestRegistry::CloseKey(RegKey key) {
    Dword f = Fail("CloseKey", key);
    Dword rc = inner_.CloseKey(key);
    paths_.erase(key);
    return f ? f : rc;
}

Dword TestRegistry::QueryValue(RegKey key, const std::string& name, Dword* type, void* data,
                               Dword* size) {
    if (Dword f = Fail("QueryValue", key, name, data != nullptr)) return f;
    return inner_.QueryValue(key, name, type, data, size);
}

Dword TestRegistry::SetValue(RegKey key, const std::string& name, Dword type, const void* data,
                             Dword size) {
    if (Dword f = Fail("SetValue", key, name)) return f;
    return inner_.SetValue(key, name, type, data, size);
}

Dword TestRegistry::DeleteValue(RegKey key, const std::string& name) {
    if (Dword f = Fail("DeleteValue", key, name)) return f;
    return inner_.DeleteValue(key, name);
}

Dword TestRegistry::EnumKey(RegKey key, Dword index, std::string* name) {
    if (Dword f = Fail("EnumKey", key)) return f;
    if (!reorder) return inner_.EnumKey(key, index, name);
    std::vector<std::string> names;
    std::string n;
    for (Dword i = 0; inner_.EnumKey(key, i, &n) == kOk; ++i) names.push_back(n);
    reorder(PathOf(key), names);
    if (index >= names.size()) return kNoMoreItems;
    if (name) *name = names[index];
    return kOk;
}

Dword TestRegistry::EnumValue(RegKey key, Dword index, std::string* name, Dword* type,
                              std::string* data) {
    if (Dword f = Fail("EnumValue", key)) return f;
    return inner_.EnumValue(key, index, name, type, data);
}

Dword TestRegistry::QueryInfo(RegKey key, RegKeyInfo* info) {
    if (Dword f = Fail("QueryInfo", key)) return f;
    return inner_.QueryInfo(key, info);
}

Dword TestRegistry::DeleteKey(RegKey parent, const std::string& subKey) {
    if (Dword f = faults.Check({"DeleteKey", PathOf(parent, subKey), "", kKeyAllAccess})) return f;
    return inner_.DeleteKey(parent, subKey);
}

Dword TestRegistry::Flush() {
    // Every write goes through a new file renamed over the old one, so a
    // write shows as another file at the name.
    ino_t before = FileAt(regFile_);
    Dword rc = inner_.Flush();
    if (FileAt(regFile_) != before) ++writes_;
    return rc;
}

// ---- TempMachine's wrapped services ---------------------------------------

namespace {

// Puts a `Wrapper` in front of the current machine's service at the first
// call and answers its rules.
template <typename Wrapper, typename Service>
Faults& Wrap(Faults*& rules, std::unique_ptr<Service> (Machine::*set)(std::unique_ptr<Service>)) {
    if (!rules) {
        auto wrapped = std::make_unique<Wrapper>((machine().*set)(nullptr));
        rules = &wrapped->faults;
        (machine().*set)(std::move(wrapped));
    }
    return *rules;
}

}  // namespace

Faults& TempMachine::FileFaults() {
    return Wrap<FaultyFiles>(fileFaults_, &Machine::SetFiles);
}

Faults& TempMachine::SystemFaults() {
    return Wrap<FaultySystem>(systemFaults_, &Machine::SetSystem);
}

}  // namespace qmx::platform::testing
