/*
 * Builds the simulated machine from a host folder. machine.ini is parsed into a MachineConfig,
 * which ToText can write back, and SimulatedMachine::Open then creates the registry, file system,
 * process launcher, library loader, profile, user interface and system service over that folder.
 * The file system is built first because the launcher, loader and profile each receive a reference
 * to it. One machine per process is held in a function-local static: CurrentMachine creates it on
 * first use from QMX_MACHINE, and InstallMachine swaps it out.
 */
#include "machine/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "machine/library.h"
#include "machine/process.h"
#include "machine/profile.h"
#include "machine/registry.h"
#include "machine/system.h"
#include "machine/test_hooks.h"
#include "ui/ui.h"
#include "util.h"

namespace qmx::platform {

namespace fs = std::filesystem;
using detail::IEquals;
using detail::Trim;

namespace {

// Matching is case-insensitive, and several words map to one type, so "cd" and "cdrom" both read
// as CdRom.
bool ParseDriveType(const std::string& word, DriveType* out) {
    static const struct {
        const char* name;
        DriveType type;
    } kTypes[] = {{"fixed", DriveType::Fixed},    {"removable", DriveType::Removable},
                  {"cdrom", DriveType::CdRom},    {"cd", DriveType::CdRom},
                  {"network", DriveType::Remote}, {"remote", DriveType::Remote},
                  {"ram", DriveType::RamDisk},    {"ramdisk", DriveType::RamDisk}};
    for (const auto& t : kTypes)
        if (IEquals(word, t.name)) {
            *out = t.type;
            return true;
        }
    return false;
}

// Gives the one spelling ToText writes for each type, and ParseDriveType reads each of these back
// to the same type; an unknown value is written as fixed.
const char* DriveTypeName(DriveType t) {
    switch (t) {
        case DriveType::Fixed:
            return "fixed";
        case DriveType::Removable:
            return "removable";
        case DriveType::CdRom:
            return "cdrom";
        case DriveType::Remote:
            return "network";
        case DriveType::RamDisk:
            return "ram";
        default:
            return "fixed";
    }
}

}  // namespace

namespace {

// A key of [machine]; false for one it does not know.
bool SetMachineKey(MachineConfig& c, const std::string& key, const std::string& value) {
    // Keys arrive already lowercased by Parse; a key given twice keeps the last value.
    if (key == "windows")
        c.windowsDir = value;
    else if (key == "system")
        c.systemDir = value;
    else if (key == "path")
        c.path = value;
    else if (key == "current")
        c.currentDir = value;
    else
        return false;
    return true;
}

// "D = fixed, 1000000" of [drives]: the letter, the type and the free
// space if given; the reason when the entry cannot be read.
bool ParseDriveEntry(const std::string& key, const std::string& value, DriveConfig* d,
                     std::string* why) {
    if (key.size() != 1 || !common::IsAsciiLetter(key[0])) {
        *why = "drive must be one letter";
        return false;
    }
    d->letter = common::AsciiUpper(key[0]);
    std::string typeWord = value, freeWord;
    // The type ends at the first space, tab or comma, and a comma after spaces is dropped too, so
    // "fixed , 100" yields type "fixed" and free space "100".
    size_t sp = value.find_first_of(" \t,");
    if (sp != std::string::npos) {
        typeWord = value.substr(0, sp);
        freeWord = Trim(value.substr(sp + 1));
        if (!freeWord.empty() && freeWord[0] == ',') freeWord = Trim(freeWord.substr(1));
    }
    if (!ParseDriveType(typeWord, &d->type)) {
        *why = "unknown drive type " + typeWord;
        return false;
    }
    if (!freeWord.empty()) {
        char* end = nullptr;
        errno = 0;
        // strtoull turns a minus sign into a huge value instead of failing, so a leading '-' is
        // refused explicitly; trailing text such as "100k" leaves end on 'k' and is refused too.
        unsigned long long v = std::strtoull(freeWord.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || freeWord[0] == '-') {
            *why = "bad free space " + freeWord;
            return false;
        }
        d->freeBytes = v;
        d->freeGiven = true;
    }
    return true;
}

}  // namespace

MachineConfig MachineConfig::Parse(const std::string& text, std::vector<std::string>* errors) {
    MachineConfig c;
    std::string section;
    // Counted from 1 for every raw line, blank and comment lines included, so messages match the
    // file's own line numbers.
    int lineNo = 0;
    auto error = [&](const std::string& msg) {
        if (errors) errors->push_back("machine.ini line " + std::to_string(lineNo) + ": " + msg);
    };
    for (const std::string& raw : detail::Split(text, '\n')) {
        ++lineNo;
        const std::string line = detail::MachineIniLine(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            if (!detail::MachineIniSection(line, &section)) error("bad section header");
            continue;
        }
        // These sections hold free-form lines, kept as read and in order, with no key = value
        // parsing.
        if (section == "users" || section == "groups") {
            (section == "users" ? c.users : c.groups).push_back(line);
            continue;
        }
        std::string key, value;
        if (!detail::SplitIniEntry(line, &key, &value)) {
            error("expected key = value");
            continue;
        }
        // Only the key is lowercased; the value, which may be a path, keeps its case.
        key = detail::ToLower(key);
        if (section == "machine") {
            if (!SetMachineKey(c, key, value)) error("unknown key " + key);
        } else if (section == "drives") {
            DriveConfig d;
            std::string why;
            if (!ParseDriveEntry(key, value, &d, &why)) {
                error(why);
                continue;
            }
            // A later entry for the same letter replaces the earlier one in place, so "D = fixed"
            // followed by "D = cdrom" leaves one cdrom drive D.
            bool replaced = false;
            for (auto& old : c.drives)
                if (old.letter == d.letter) old = d, replaced = true;
            if (!replaced) c.drives.push_back(d);
        } else {
            error("key outside a known section");
        }
    }
    // Sorted by letter whatever their order in the file, so ToText writes A before D.
    std::sort(c.drives.begin(), c.drives.end(),
              [](const DriveConfig& a, const DriveConfig& b) { return a.letter < b.letter; });
    return c;
}

std::string MachineConfig::ToText() const {
    std::string t = "[machine]\nwindows = " + windowsDir + "\nsystem = " + systemDir +
                    "\npath = " + path + "\ncurrent = " + currentDir + "\n\n[drives]\n";
    for (const auto& d : drives) {
        t += d.letter;
        t += " = ";
        t += DriveTypeName(d.type);
        // Free space is written only when it was given, so a drive without it round-trips without
        // one.
        if (d.freeGiven) {
            t += ' ';
            t += std::to_string(d.freeBytes);
        }
        t += '\n';
    }
    t += "\n[users]\n";
    for (const auto& u : users) t += u + "\n";
    t += "\n[groups]\n";
    for (const auto& g : groups) t += g + "\n";
    return t;
}

namespace {

// The machine folder `dir` made absolute, and its configuration.
void ReadMachineFolder(const std::string& dir, std::string* folder, MachineConfig* config,
                       std::vector<std::string>* errors) {
    std::error_code ec;
    // If the folder cannot be made absolute, it is used as given; trailing slashes are cut, but a
    // lone "/" is kept.
    fs::path abs = fs::absolute(dir, ec);
    *folder = (ec ? fs::path(dir) : abs.lexically_normal()).string();
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();

    std::string ini;
    // A missing machine.ini (ENOENT) silently leaves the default config; errno is read right after
    // the failed read.
    if (detail::ReadHostFile(*folder + "/machine.ini", &ini))
        *config = MachineConfig::Parse(ini, errors);
    else if (errno != ENOENT && errors)  // there but unreadable: never taken for absent unsaid
        errors->push_back("machine.ini: " + std::string(std::strerror(errno)) +
                          "; the machine's defaults are used");
    // This fallback also runs when machine.ini exists but lists no drives, so a host folder "/m/C"
    // makes drive C.
    if (config->drives.empty()) {
        // No drives configured: every single-letter folder is a fixed drive.
        for (char l = 'A'; l <= 'Z'; ++l) {
            if (fs::is_directory(*folder + "/" + std::string(1, l), ec)) {
                DriveConfig d;
                d.letter = l;
                config->drives.push_back(d);
            }
        }
    }
}

}  // namespace

// Builds only the folder, its config and a file system, and discards config errors; returns null
// when QMX_MACHINE is unset or empty.
std::unique_ptr<MachinePaths> OpenMachinePaths() {
    const char* dir = std::getenv("QMX_MACHINE");
    if (!dir || !*dir) return nullptr;
    auto p = std::make_unique<MachinePaths>();
    ReadMachineFolder(dir, &p->folder, &p->config, nullptr);
    p->files = std::make_unique<MachineFileSystem>(p->folder, p->config);
    return p;
}

std::unique_ptr<SimulatedMachine> SimulatedMachine::Open(const std::string& dir) {
    std::unique_ptr<SimulatedMachine> m(new SimulatedMachine());
    std::vector<std::string> errors;
    ReadMachineFolder(dir, &m->folder_, &m->config_, &errors);
    m->SetRegistry(std::make_unique<MachineRegistry>(m->folder_ + "/registry.reg"));
    auto files = std::make_unique<MachineFileSystem>(m->folder_, m->config_);
    // The launcher, loader and profile hold filesRef, which stays valid because the machine owns
    // the file system after SetFiles.
    MachineFileSystem& filesRef = *files;
    m->SetFiles(std::move(files));
    SimulatedMachine* self = m.get();
    // The screen says what runs, and says it again (drawn anew when the
    // terminal was resized) whenever the wait for it wakes.
    const auto running = [self](const std::string& commandLine) {
        self->ui().Working("running " + commandLine);
    };
    // The first callback runs for each launch request and flushes the registry before showing the
    // command line; the second only shows it again.
    m->SetProcesses(std::make_unique<HostProcessLauncher>(
        m->folder_, filesRef,
        [self, running](const LaunchRequest& request) {
            self->registry().Flush();
            running(request.commandLine);
        },
        running));
    m->SetLibraries(std::make_unique<HostLibraryLoader>(filesRef, m->config_));
    m->SetProfile(std::make_unique<MachineProfile>(filesRef));
    m->ui_ = std::make_unique<UserInterface>();
    m->SetSystem(std::make_unique<MachineSystem>(m->folder_, m->config_));
    // A mistyped machine.ini must not pass unnoticed: the line is skipped and said.
    for (const auto& e : errors) std::fprintf(stderr, "%s/%s\n", m->folder_.c_str(), e.c_str());
    return m;
}

std::unique_ptr<SimulatedMachine> SimulatedMachine::Empty() {
    std::unique_ptr<SimulatedMachine> m(new SimulatedMachine());
    // An empty folder string gives a machine with the default config and no backing folder, so
    // Events returns nothing for it.
    m->SetRegistry(std::make_unique<MachineRegistry>(""));
    auto files = std::make_unique<MachineFileSystem>("", m->config_);
    MachineFileSystem& filesRef = *files;
    m->SetFiles(std::move(files));
    m->SetProcesses(std::make_unique<HostProcessLauncher>("", filesRef));
    m->SetLibraries(std::make_unique<HostLibraryLoader>(filesRef, m->config_));
    m->SetProfile(std::make_unique<MachineProfile>(filesRef));
    m->ui_ = std::make_unique<UserInterface>();
    m->SetSystem(std::make_unique<MachineSystem>("", m->config_));
    return m;
}

SimulatedMachine::~SimulatedMachine() = default;

UserInterface& SimulatedMachine::ui() {
    return *ui_;
}

void SimulatedMachine::RecordEvent(const std::string& event, const std::string& fields) {
    RecordMachineEvent(folder_, event, fields);
}

std::vector<std::string> SimulatedMachine::Events() const {
    std::vector<std::string> out;
    std::string text;
    if (folder_.empty() || !detail::ReadHostFile(folder_ + "/events.log", &text)) return out;
    // Blank lines, including the one after a final newline, are dropped.
    for (auto& l : detail::Split(text, '\n'))
        if (!l.empty()) out.push_back(l);
    return out;
}

namespace {
std::unique_ptr<SimulatedMachine>& Current() {
    // Owns the single process-wide machine; it stays empty until CurrentMachine or InstallMachine
    // fills it.
    static std::unique_ptr<SimulatedMachine> current;
    return current;
}
}  // namespace

SimulatedMachine& CurrentMachine() {
    auto& cur = Current();
    if (!cur) {
        const char* dir = std::getenv("QMX_MACHINE");
        struct stat st {};
        // A missing or non-folder QMX_MACHINE only draws a warning; Open is still called with it,
        // and it finds no drives there.
        if (dir && *dir && ::stat(dir, &st) != 0)
            std::fprintf(stderr, "QMX_MACHINE: %s: %s; the machine has no drives\n", dir,
                         std::strerror(errno));
        else if (dir && *dir && !S_ISDIR(st.st_mode))
            std::fprintf(stderr, "QMX_MACHINE: %s is not a folder; the machine has no drives\n",
                         dir);
        cur = (dir && *dir) ? SimulatedMachine::Open(dir) : SimulatedMachine::Empty();
    }
    return *cur;
}

Machine& machine() {
    return CurrentMachine();
}

std::unique_ptr<SimulatedMachine> InstallMachine(std::unique_ptr<SimulatedMachine> m) {
    // Returns the previous machine so a caller can put it back; installing null makes the next
    // CurrentMachine build one from QMX_MACHINE again.
    std::unique_ptr<SimulatedMachine> old = std::move(Current());
    Current() = std::move(m);
    return old;
}

}  // namespace qmx::platform
