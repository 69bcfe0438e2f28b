// The one way tests make a platform call fail: a service wrapped in a
// class that asks the fault rules before passing each call on.
#include <sys/stat.h>

#include "common/host_file.h"
#include "common/text.h"
#include "testing/testing.h"

namespace qmx::testing {

namespace {

// A key path as the registry keeps it: empty parts left out.
std::string KeyPath(const std::string& path) {
    // Splits on backslashes and rejoins only the non-empty parts, so "\\Software\\\\Qmx\\" becomes
    // "Software\\Qmx". Rule paths and call paths both pass through here, which lets them compare
    // equal however the caller spelled the separators. An empty or all-separator input gives an
    // empty string.
    std::string out;
    for (const auto& part : common::Split(path, '\\')) {
        if (part.empty()) continue;
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

// The inode at `path`; 0 when there is no file.
ino_t FileAt(const std::string& path) {
    struct stat st {};
    // Any stat failure gives 0, not only a missing file. Flush compares two of these values, so a
    // file absent both before and after counts as unchanged, and a file appearing for the first
    // time counts as a change.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each override asks the rules first. A nonzero code is returned without calling the wrapped
// service, so the host files stay untouched on an injected failure. A zero code passes the call on
// to target() with its arguments unchanged.
class FaultyFiles : public platform::FileSystemWrapper {
  public:
    using FileSystemWrapper::FileSystemWrapper;
    // The rules this wrapper consults. Wrap keeps a pointer to this field, so the rules last
    // exactly as long as this wrapper stays installed on the machine.
    Faults faults;

    platform::Dword FullPath(const std::string& w, std::string* o) override {
        if (platform::Dword f = Fail("FullPath", w)) return f;
        return target().FullPath(w, o);
    }
    platform::Dword GetFreeSpace(const std::string& r, std::uint64_t* b) override {
        if (platform::Dword f = Fail("GetFreeSpace", r)) return f;
        return target().GetFreeSpace(r, b);
    }
    platform::Dword SetCurrentDirectory(const std::string& w) override {
        if (platform::Dword f = Fail("SetCurrentDirectory", w)) return f;
        return target().SetCurrentDirectory(w);
    }
    platform::Dword GetAttributes(const std::string& w, platform::Dword* a) override {
        if (platform::Dword f = Fail("GetAttributes", w)) return f;
        return target().GetAttributes(w, a);
    }
    platform::Dword CopyFile(const std::string& from, const std::string& to,
                             bool failIfExists) override {
        // The destination goes in the call's name field, so a rule can match on either the source
        // or the target of a copy or move.
        if (platform::Dword f = Fail("CopyFile", from, to)) return f;
        return target().CopyFile(from, to, failIfExists);
    }
    platform::Dword DeleteFile(const std::string& w) override {
        if (platform::Dword f = Fail("DeleteFile", w)) return f;
        return target().DeleteFile(w);
    }
    platform::Dword MoveFile(const std::string& from, const std::string& to) override {
        if (platform::Dword f = Fail("MoveFile", from, to)) return f;
        return target().MoveFile(from, to);
    }
    platform::Dword CreateDirectory(const std::string& w) override {
        if (platform::Dword f = Fail("CreateDirectory", w)) return f;
        return target().CreateDirectory(w);
    }
    platform::Dword RemoveDirectory(const std::string& w) override {
        if (platform::Dword f = Fail("RemoveDirectory", w)) return f;
        return target().RemoveDirectory(w);
    }
    platform::Dword Find(const std::string& pattern,
                         std::vector<platform::FindEntry>* out) override {
        if (platform::Dword f = Fail("Find", pattern)) return f;
        return target().Find(pattern, out);
    }
    platform::Dword ReadFile(const std::string& w, std::string* c) override {
        if (platform::Dword f = Fail("ReadFile", w)) return f;
        return target().ReadFile(w, c);
    }
    platform::Dword WriteFile(const std::string& w, const std::string& c) override {
        if (platform::Dword f = Fail("WriteFile", w)) return f;
        return target().WriteFile(w, c);
    }

  private:
    // File calls carry no access mask. The path reaches the rules exactly as the caller wrote it,
    // without the KeyPath normalisation that registry calls get.
    platform::Dword Fail(const char* op, const std::string& path,
                         const std::string& name = "") const {
        return faults.Check({op, path, name});
    }
};

// Uses the same check-then-forward pattern. These calls have no path, so the path is empty and the
// user or group name travels in the name field.
class FaultySystem : public platform::SystemWrapper {
  public:
    using SystemWrapper::SystemWrapper;
    Faults faults;

    platform::Dword RequestLogoff(platform::Dword flags, platform::Dword reason) override {
        if (platform::Dword f = faults.Check({"RequestLogoff", "", ""})) return f;
        return target().RequestLogoff(flags, reason);
    }
    platform::Dword DeleteLocalUser(const std::string& name) override {
        if (platform::Dword f = faults.Check({"DeleteLocalUser", "", name})) return f;
        return target().DeleteLocalUser(name);
    }
    platform::Dword DeleteLocalGroup(const std::string& name) override {
        if (platform::Dword f = faults.Check({"DeleteLocalGroup", "", name})) return f;
        return target().DeleteLocalGroup(name);
    }
    // A failing rule drops the note; a rule may also throw, to stand for a
    // failure deep inside an operation that traces.
    void Trace(const std::string& note) override {
        if (faults.Check({"Trace", "", note}) == platform::kOk) target().Trace(note);
    }
};

}  // namespace

// Rules are asked in the order they were added, and the first nonzero code wins. Later rules are
// not run for that call, so a rule that records what it sees only sees calls that no earlier rule
// failed. With no rules, every call gets kOk.
platform::Dword Faults::Check(const Call& call) const {
    for (const auto& rule : rules_)
        if (platform::Dword code = rule(call)) return code;
    return platform::kOk;
}

// ---- TestRegistry ---------------------------------------------------------

TestRegistry::TestRegistry(std::string regFile)
    : RegistryWrapper(std::make_unique<platform::MachineRegistry>(regFile)),
      regFile_(std::move(regFile)) {}

TestRegistry::~TestRegistry() = default;

void TestRegistry::DenyAccess(const std::string& keyPath, platform::Dword rights) {
    // The key path is normalised once, when the rule is added. Only OpenKey, CreateKey and
    // DeleteKey pass an access mask. The low 16 bits of the requested access are ANDed with
    // rights, and any overlap on a case-insensitively equal path gives kAccessDenied. For example,
    // rights 0x0002 against a request with bit 0x0002 set is denied. DeleteKey is checked as
    // kKeyAllAccess, so it is denied whenever rights share a bit with that mask's low word.
    faults.Add([path = KeyPath(keyPath), rights](const Call& c) -> platform::Dword {
        bool opens = c.op == "OpenKey" || c.op == "CreateKey" || c.op == "DeleteKey";
        return opens && (rights & c.access & 0xFFFF) != 0 && common::IEquals(c.path, path)
                   ? platform::kAccessDenied
                   : platform::kOk;
    });
}

void TestRegistry::InjectFault(const std::string& keyPath, const std::string& op,
                               platform::Dword code) {
    faults.Add([path = KeyPath(keyPath), op, code](const Call& c) -> platform::Dword {
        // The op is compared exactly and case-sensitively; the path is compared
        // case-insensitively. The rule fires for every call of that op on that key, whatever
        // access was asked.
        return c.op == op && common::IEquals(c.path, path) ? code : platform::kOk;
    });
}

std::string TestRegistry::ExportText() {
    // The wrapped registry is the one made above.
    return static_cast<platform::MachineRegistry&>(target()).ExportText();
}

// Handles opened through this wrapper map to their full path in paths_. kLocalMachine and any
// unknown handle contribute an empty base. For example, a handle mapped to "Software\\Qmx" with
// subKey "Run" gives "Software\\Qmx\\Run", and kLocalMachine with "Software" gives "\\Software",
// which KeyPath turns into "Software".
std::string TestRegistry::PathOf(platform::RegKey key, const std::string& subKey) const {
    std::string base;
    if (key != platform::kLocalMachine) {
        auto it = paths_.find(key);
        if (it != paths_.end()) base = it->second;
    }
    return KeyPath(base + "\\" + subKey);
}

platform::Dword TestRegistry::Fail(const char* op, platform::RegKey key, const std::string& name,
                                   bool withData) const {
    // These calls pass access 0, so DenyAccess rules never fire for them. withData lets a rule
    // tell a size-only QueryValue apart from one that reads the data.
    return faults.Check({op, PathOf(key), name, 0, withData});
}

platform::Dword TestRegistry::OpenKey(platform::RegKey parent, const std::string& subKey,
                                      platform::Dword access, platform::RegKey* out) {
    std::string path = PathOf(parent, subKey);
    // On a refusal the target is never called, so no handle exists; *out is zeroed and paths_ is
    // left unchanged.
    if (platform::Dword f = faults.Check({"OpenKey", path, "", access})) {
        if (out) *out = 0;
        return f;
    }
    platform::Dword rc = target().OpenKey(parent, subKey, access, out);
    // The path is recorded only on success, so later calls on this handle resolve to it. It is the
    // requested path after normalisation, not anything the target reports back.
    if (rc == platform::kOk) paths_[*out] = path;
    return rc;
}

platform::Dword TestRegistry::CreateKey(platform::RegKey parent, const std::string& subKey,
                                        platform::Dword access, platform::RegKey* out,
                                        bool* created) {
    std::string path = PathOf(parent, subKey);
    if (platform::Dword f = faults.Check({"CreateKey", path, "", access})) {
        if (out) *out = 0;
        if (created) *created = false;
        return f;
    }
    platform::Dword rc = target().CreateKey(parent, subKey, access, out, created);
    if (rc == platform::kOk) paths_[*out] = path;
    return rc;
}

platform::Dword TestRegistry::CloseKey(platform::RegKey key) {
    // The real close and the paths_ erase happen even when a rule fails, so an injected CloseKey
    // failure still releases the handle. The rule's code takes precedence over the target's: f=5
    // with rc=0 returns 5.
    platform::Dword f = Fail("CloseKey", key);
    platform::Dword rc = target().CloseKey(key);
    paths_.erase(key);
    return f ? f : rc;
}

platform::Dword TestRegistry::QueryValue(platform::RegKey key, const std::string& name,
                                         platform::Dword* type, void* data, platform::Dword* size) {
    // A null data pointer marks a size probe. Rules see withData false for it and true for a real
    // read.
    if (platform::Dword f = Fail("QueryValue", key, name, data != nullptr)) return f;
    return target().QueryValue(key, name, type, data, size);
}

platform::Dword TestRegistry::SetValue(platform::RegKey key, const std::string& name,
                                       platform::Dword type, const void* data,
                                       platform::Dword size) {
    if (platform::Dword f = Fail("SetValue", key, name)) return f;
    return target().SetValue(key, name, type, data, size);
}

platform::Dword TestRegistry::DeleteValue(platform::RegKey key, const std::string& name) {
    if (platform::Dword f = Fail("DeleteValue", key, name)) return f;
    return target().DeleteValue(key, name);
}

platform::Dword TestRegistry::EnumKey(platform::RegKey key, platform::Dword index,
                                      std::string* name) {
    if (platform::Dword f = Fail("EnumKey", key)) return f;
    // When reorder is set, every call enumerates the whole key from the target, hands reorder the
    // key path and the names, then indexes the result. reorder must give the same list on every
    // call, or an index loop sees names skipped or repeated. For example, with target names A,B,C
    // and a reverse reorder, index 0 gives C and index 3 gives kNoMoreItems.
    if (!reorder) return target().EnumKey(key, index, name);
    std::vector<std::string> names;
    std::string n;
    // Collection stops at the first non-kOk code from the target, whatever it is, so a target
    // error simply shortens the list.
    for (platform::Dword i = 0; target().EnumKey(key, i, &n) == platform::kOk; ++i)
        names.push_back(n);
    reorder(PathOf(key), names);
    if (index >= names.size()) return platform::kNoMoreItems;
    if (name) *name = names[index];
    return platform::kOk;
}

platform::Dword TestRegistry::EnumValue(platform::RegKey key, platform::Dword index,
                                        std::string* name, platform::Dword* type,
                                        std::string* data) {
    if (platform::Dword f = Fail("EnumValue", key)) return f;
    return target().EnumValue(key, index, name, type, data);
}

platform::Dword TestRegistry::QueryInfo(platform::RegKey key, platform::RegKeyInfo* info) {
    if (platform::Dword f = Fail("QueryInfo", key)) return f;
    return target().QueryInfo(key, info);
}

platform::Dword TestRegistry::DeleteKey(platform::RegKey parent, const std::string& subKey) {
    if (platform::Dword f =
            faults.Check({"DeleteKey", PathOf(parent, subKey), "", platform::kKeyAllAccess}))
        return f;
    return target().DeleteKey(parent, subKey);
}

platform::Dword TestRegistry::Flush() {
    // Every write goes through a new file renamed over the old one, so a
    // write shows as another file at the name.
    ino_t before = FileAt(regFile_);
    platform::Dword rc = target().Flush();
    // The count goes up only when the inode changed, meaning a new file replaced the old one. A
    // flush that writes nothing or fails to rename leaves writes_ alone; the first flush that
    // creates the file (inode 0 to nonzero) counts as one write.
    if (FileAt(regFile_) != before) ++writes_;
    return rc;
}

// ---- TempMachine's wrapped services ---------------------------------------

namespace {

// Puts a `Wrapper` in front of the current machine's service at the first
// call and answers its rules.
template <typename Wrapper, typename Service>
Faults& Wrap(Faults*& rules,
             std::unique_ptr<Service> (platform::Machine::*set)(std::unique_ptr<Service>)) {
    // On the first call, passing nullptr to the setter takes the current service out of the
    // machine. The wrapper takes ownership of it and is then set back in its place. The pointer in
    // rules stays cached afterwards, so later calls return the same rules without wrapping twice.
    // The wrap applies to whichever machine is current at that first call.
    if (!rules) {
        auto wrapped = std::make_unique<Wrapper>((platform::machine().*set)(nullptr));
        // The address is taken before the move; moving the unique_ptr does not relocate the
        // wrapper, so the pointer stays valid while the machine owns it.
        rules = &wrapped->faults;
        (platform::machine().*set)(std::move(wrapped));
    }
    return *rules;
}

}  // namespace

// The file service is wrapped lazily, so a test that never asks for file faults runs against the
// unwrapped service.
Faults& TempMachine::fileFaults() {
    return Wrap<FaultyFiles>(fileFaults_, &platform::Machine::SetFiles);
}

Faults& TempMachine::systemFaults() {
    return Wrap<FaultySystem>(systemFaults_, &platform::Machine::SetSystem);
}

}  // namespace qmx::testing
