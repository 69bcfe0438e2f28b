/*
 * Keeps one machine's system settings and account lists in memory and writes their changes to
 * files in the machine folder. The constructor fills MachineSystem's Impl once from the
 * MachineConfig, and the getters answer from it. DeleteLocalUser and DeleteLocalGroup change the
 * in-memory list first; only when that succeeds do they drop the matching line from machine.ini
 * and append a record to events.log. RecordMachineEvent writes to <folder>/events.log and Trace
 * writes to the file named by QMX_TRACE; each does nothing when that name is empty.
 */
#include "machine/system.h"

#include <cstdlib>

#include "machine/machine.h"
#include "util.h"

namespace qmx::platform {

// Each call answers a fresh builder, so the fields of one event never carry over to the next.
common::JsonObject EventFields() {
    return common::JsonObject(common::JsonDel::kEscaped);
}

void RecordMachineEvent(const std::string& folder, const std::string& event,
                        const std::string& fields) {
    // Without a machine folder the event is dropped; otherwise the path would become "/events.log"
    // at the host's root.
    if (folder.empty()) return;
    // fields is already a run of members, built by the callers with TakeMembers, and is spliced in
    // after the event name.
    detail::AppendHostLine(folder + "/events.log",
                           EventFields().Text("event", event).Members(fields).Take());
}

void MachineSystem::Trace(const std::string& note) {
    const char* file = std::getenv("QMX_TRACE");
    // An unset or empty QMX_TRACE turns tracing off; otherwise the note is appended as one line of
    // that host file.
    if (!file || !*file) return;
    detail::AppendHostLine(file, note);
}

struct MachineSystem::Impl {
    std::string folder;
    std::string windowsDir, systemDir;
    std::vector<std::string> users, groups;
    // The flag lets an explicit empty command line from SetCommandLine("") still win over the
    // environment and the host's arguments.
    bool commandLineSet = false;
    std::string commandLine;

    // Removes `name` from [section] of machine.ini, keeping every other line.
    void RemoveFromIni(const std::string& section, const std::string& name) {
        if (folder.empty()) return;
        std::string path = folder + "/machine.ini", text;
        // A missing or unreadable machine.ini leaves nothing to remove and is not reported.
        if (!detail::ReadHostFile(path, &text)) return;
        std::string out, current;
        bool removed = false;
        for (const std::string& line : detail::Split(text, '\n')) {
            // The entry as the machine's reader sees it.
            const std::string entry = detail::MachineIniLine(line);
            // current changes only on a header line, so it names the section of each following
            // line. Lines before the first header have an empty section and are never removed.
            const bool header = detail::MachineIniSection(entry, &current);
            // Only the first line whose whole entry equals name, ignoring case, is dropped; a
            // later duplicate stays. section must be lower case, because current is lower-cased:
            // "[Users]" gives "users".
            if (!header && !removed && current == section && detail::IEquals(entry, name)) {
                removed = true;
                continue;
            }
            out += line + "\n";
        }
        if (!out.empty()) out.pop_back();  // Split added one line too many
        // The file is rewritten only when a line went, so a name that is absent from machine.ini
        // leaves the file untouched.
        if (removed) detail::WriteHostFileAtomic(path, out);
    }
};

// The command line stays unset until SetCommandLine is called.
MachineSystem::MachineSystem(std::string machineDir, const MachineConfig& config)
    : impl_(std::make_unique<Impl>()) {
    impl_->folder = std::move(machineDir);
    impl_->windowsDir = config.windowsDir;
    impl_->systemDir = config.systemDir;
    impl_->users = config.users;
    impl_->groups = config.groups;
}

MachineSystem::~MachineSystem() = default;

// The order is: a value from SetCommandLine, then QMX_COMMAND_LINE (even an empty one), then the
// host process's own arguments. Example: the arguments prog, a b and c give prog "a b" c.
std::string MachineSystem::CommandLine() {
    if (impl_->commandLineSet) return impl_->commandLine;
    if (const char* env = std::getenv("QMX_COMMAND_LINE")) return env;
    std::string raw, out;
    if (detail::ReadHostFile("/proc/self/cmdline", &raw)) {
        for (const std::string& arg : detail::Split(raw, '\0')) {
            // Empty pieces are skipped so they add no stray blanks.
            if (arg.empty()) continue;
            if (!out.empty()) out += ' ';
            out += arg.find_first_of(" \t") != std::string::npos ? "\"" + arg + "\"" : arg;
        }
    }
    // The result is empty when /proc/self/cmdline cannot be read.
    return out;
}

void MachineSystem::SetCommandLine(const std::string& commandLine) {
    impl_->commandLineSet = true;
    impl_->commandLine = commandLine;
}

std::string MachineSystem::WindowsDirectory() {
    return impl_->windowsDir;
}
std::string MachineSystem::SystemDirectory() {
    return impl_->systemDir;
}

// Only records the request in events.log; nothing is logged off, and the answer is always kOk.
Dword MachineSystem::RequestLogoff(Dword flags, Dword reason) {
    RecordMachineEvent(impl_->folder, "logoff",
                       EventFields().Int("flags", flags).Int("reason", reason).TakeMembers());
    return kOk;
}

// Erases the first entry equal to name, ignoring case, and answers kOk. Otherwise it answers
// notFound and leaves list as it was.
static Dword DeleteAccount(std::vector<std::string>& list, const std::string& name,
                           Dword notFound) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (detail::IEquals(*it, name)) {
            list.erase(it);
            return kOk;
        }
    return notFound;
}

Dword MachineSystem::DeleteLocalUser(const std::string& name) {
    // The in-memory list decides: a name found only in machine.ini answers kNerrUserNotFound, and
    // the file is not touched.
    Dword rc = DeleteAccount(impl_->users, name, kNerrUserNotFound);
    if (rc == kOk) {
        impl_->RemoveFromIni("users", name);
        RecordMachineEvent(impl_->folder, "delete-user",
                           EventFields().Text("name", name).TakeMembers());
    }
    return rc;
}

Dword MachineSystem::DeleteLocalGroup(const std::string& name) {
    Dword rc = DeleteAccount(impl_->groups, name, kNerrGroupNotFound);
    if (rc == kOk) {
        impl_->RemoveFromIni("groups", name);
        RecordMachineEvent(impl_->folder, "delete-group",
                           EventFields().Text("name", name).TakeMembers());
    }
    return rc;
}

// Answers a copy, so callers cannot change the lists behind DeleteLocalUser and DeleteLocalGroup.
std::vector<std::string> MachineSystem::Users() {
    return impl_->users;
}
std::vector<std::string> MachineSystem::Groups() {
    return impl_->groups;
}

}  // namespace qmx::platform
