#include "machine/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "util.h"

namespace qmx::platform {

using detail::ToLower;

// ------------------------------------------------------ machine registry

namespace {

constexpr const char* kHklm = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Value {
    std::string name;
    Dword type = kRegSz;
    std::string data;
};

// The deepest key below HKEY_LOCAL_MACHINE, as Windows allows it. A
// registry.reg that goes deeper is refused as corrupt, and no key is made
// deeper, so what is written always reads back.
constexpr std::size_t kMaxKeyDepth = 512;

struct Key {
    std::string name;
    std::map<std::string, std::shared_ptr<Key>> children;  // by lower-case name
    std::vector<Value> values;
    bool deleted = false;  // taken out of the tree; handles to it are stale
    // Links the keys a destructor is taking apart.
    std::shared_ptr<Key> nextDoomed;

    Key() = default;
    Key(Key&&) = default;
    Key& operator=(Key&&) = default;
    // A tree is taken apart key by key here, so that however deep it is,
    // no destructor calls another one per level (the stack would not hold).
    // Keys somebody else still holds go when that owner lets them go.
    ~Key() {
        std::shared_ptr<Key> doomed;
        auto adoptChildren = [&doomed](Key& k) {
            for (auto& [lower, child] : k.children) {
                if (child.use_count() != 1) continue;
                child->nextDoomed = std::move(doomed);
                doomed = std::move(child);
            }
            k.children.clear();
        };
        adoptChildren(*this);
        while (doomed) {
            std::shared_ptr<Key> k = std::move(doomed);
            doomed = std::move(k->nextDoomed);
            adoptChildren(*k);
        }
    }

    Value* FindValue(const std::string& n) {
        for (auto& v : values)
            if (detail::IEquals(v.name, n)) return &v;
        return nullptr;
    }
};

struct Handle {
    std::string path;  // components as given, joined by "\\" (one string: cheap to keep)
    Dword access = 0;
    // The key the path led to when last resolved, while the tree it lives
    // in is still the current one: saves walking the path at every call.
    std::weak_ptr<Key> key;
    unsigned long tree = 0;
};

// Names that registry.reg could not carry (line breaks, control characters)
// are refused rather than written into a file that would not read back.
bool BadName(const std::string& n) {
    for (unsigned char c : n)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::vector<std::string> PathParts(std::string_view p) {
    std::vector<std::string> out;
    for (auto& part : detail::Split(p, '\\'))
        if (!part.empty()) out.push_back(part);
    return out;
}

std::string QuoteRegString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string HexBytes(const std::string& data) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        if (i) out += ',';
        out += buf;
    }
    return out;
}

bool PlainString(const std::string& data) {
    // Written as "text" only when that reads back to the same bytes.
    if (data.empty() || data.back() != '\0') return false;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Reads a quoted string starting at s[i] == '"'; advances i past it.
bool ReadQuoted(std::string_view s, size_t& i, std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out->clear();
    while (i < s.size()) {
        char c = s[i++];
        if (c == '\\' && i < s.size()) {
            *out += s[i++];
        } else if (c == '"') {
            return true;
        } else {
            *out += c;
        }
    }
    return false;
}

bool ParseHex(std::string_view s, std::string* out) {
    out->clear();
    for (const std::string& part : detail::Split(s, ',')) {
        std::string t = detail::Trim(part);
        if (t.empty()) {
            if (s.find_first_not_of(" \t") == std::string::npos) return true;
            return false;
        }
        if (t.size() > 2) return false;
        char* end = nullptr;
        long v = std::strtol(t.c_str(), &end, 16);
        if (*end != '\0' || v < 0 || v > 255) return false;
        *out += static_cast<char>(v);
    }
    return true;
}

}  // namespace

struct MachineRegistry::Impl {
    std::string file;
    Key root;
    // Changes not yet in the file: they are written once, by Flush (at the
    // end of each export call of a setup library, before a program starts).
    bool dirty = false;
    unsigned long tree = 1;  // bumped whenever the whole tree is read anew
    // The last EnumKey position, so enumerating by index is not quadratic.
    struct {
        const Key* key = nullptr;
        unsigned long tree = 0, changes = 0;
        Dword index = 0;
        std::map<std::string, std::shared_ptr<Key>>::const_iterator it;
    } cursor;
    unsigned long changes = 0;  // bumped at every change of a key's subkeys
    std::string otherHives;     // sections of other hives, kept verbatim
    // Refused: the file cannot be read, or is no registry we may rewrite.
    bool corrupt = false;
    std::string corruptReason;
    std::string parseFault;  // the first line of the file last read that did not read
    bool bom = false;        // the file starts with a UTF-8 byte-order mark
    bool known = false;
    struct stat sig {};
    std::map<RegKey, Handle> handles;
    RegKey nextHandle = 1;

    bool SameFile(const struct stat& st) const {
        return known && st.st_ino == sig.st_ino && st.st_size == sig.st_size &&
               st.st_mtim.tv_sec == sig.st_mtim.tv_sec && st.st_mtim.tv_nsec == sig.st_mtim.tv_nsec;
    }

    // Refuses the registry until its file is fixed, saying why once.
    void Refuse(std::string reason) {
        if (!corrupt || reason != corruptReason)
            std::fprintf(stderr, "registry: %s; the registry cannot be used until it is fixed\n",
                         reason.c_str());
        corrupt = true;
        corruptReason = std::move(reason);
    }

    // A file that could not be read: refused, and read again at the next
    // call, so the registry is usable again as soon as the file is.
    void RefuseUnreadable(const std::string& why) {
        known = false;
        Refuse(file + ": " + why);
    }

    // Picks up changes someone else made to the file since we last saw it.
    // Pending changes of our own are kept: they are written at the next
    // flush, over what the file holds then.
    void Sync() {
        if (file.empty() || dirty) return;
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            // There but out of reach (a folder that may not be searched, a
            // link loop): as a file that cannot be read.
            if (errno != ENOENT && errno != ENOTDIR) return RefuseUnreadable(std::strerror(errno));
            if (known || corrupt) {  // the file went away: start empty
                root = Key();
                ++tree;
                otherHives.clear();
                bom = false;
                corrupt = false;
                corruptReason.clear();
                known = false;
            }
            return;
        }
        if (SameFile(st)) return;
        // Only a regular file is read: a FIFO would never answer.
        if (S_ISDIR(st.st_mode)) return RefuseUnreadable(std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) return RefuseUnreadable("not a regular file");
        std::string text;
        if (!detail::ReadHostFile(file, &text)) return RefuseUnreadable(std::strerror(errno));
        Parse(text);
        sig = st;
        known = true;
        if (!parseFault.empty()) {
            Refuse(std::move(parseFault));
        } else {
            corrupt = false;
            corruptReason.clear();
        }
    }

    // State of one Parse: the key values go to, and the keys along the
    // previous header's path below the root, so that a header sharing its
    // start with the previous one (an export lists a key right after its
    // parent or sibling) walks only the rest: a deep or wide tree reads in
    // time linear in the file.
    struct ParseState {
        Key* current = nullptr;
        std::vector<Key*> chain;
        std::vector<std::string_view> parts;
        bool inOther = false;
        int lineNo = 0;
    };

    void Parse(std::string_view text) {
        root = Key();
        ++tree;
        otherHives.clear();
        parseFault.clear();
        // Many editors start a UTF-8 file with a byte-order mark: it is no
        // part of the first line, and the file is written back with it.
        bom = text.substr(0, kBom.size()) == kBom;
        if (bom) text.remove_prefix(kBom.size());
        ParseState ps;
        // A hex value continued over lines (a trailing backslash) is joined
        // into one line before it is read.
        std::string pending;
        for (size_t start = 0;;) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const bool joined = !pending.empty();
            if (joined) {
                pending += detail::TrimView(line);
                line = pending;
            }
            std::string_view t = detail::TrimView(line);
            if (!t.empty() && t.back() == '\\' && t.find("=hex") != std::string_view::npos) {
                if (joined)
                    pending.pop_back();  // t is all of pending here
                else
                    pending.assign(t.substr(0, t.size() - 1));
            } else {
                ParseLine(line, ps);
                pending.clear();
            }
            if (end == text.size()) break;
            start = end + 1;
        }
    }

    // The first reason the file cannot be read as a registry; later ones
    // would only repeat it.
    void Fail(const ParseState& ps, const char* why) {
        if (parseFault.empty()) {
            parseFault = file + " line " + std::to_string(ps.lineNo) + ": " + why;
        }
    }

    // Lines of other hives are kept as they are, but their line ends are
    // written anew: a CR of a CR LF file is not content.
    void KeepOther(std::string_view line) {
        otherHives.append(line);
        otherHives += '\n';
    }

    void ParseLine(std::string_view line, ParseState& ps) {
        ++ps.lineNo;
        std::string_view t = detail::TrimView(line);
        if (ps.lineNo == 1 && (t == "REGEDIT4" || t.rfind("Windows Registry Editor", 0) == 0))
            return;
        if (t.empty() || t[0] == ';') {
            if (ps.inOther) KeepOther(line);
            return;
        }
        if (t.front() == '[') return ParseKeyHeader(t, line, ps);
        if (ps.inOther) return KeepOther(line);
        if (!ps.current) return Fail(ps, "value outside a key");
        ParseValueLine(t, ps);
    }

    // "[path]": the key the values below it go to, made along the path.
    void ParseKeyHeader(std::string_view t, std::string_view line, ParseState& ps) {
        if (t.back() != ']') return Fail(ps, "bad key header");
        std::string_view path = t.substr(1, t.size() - 2);
        ps.parts.clear();
        for (size_t i = 0; i <= path.size();) {
            size_t j = path.find('\\', i);
            if (j == std::string_view::npos) j = path.size();
            if (j > i) ps.parts.push_back(path.substr(i, j - i));
            i = j + 1;
        }
        if (ps.parts.empty() || ps.parts[0][0] == '-') return Fail(ps, "bad key path");
        if (ps.parts.size() - 1 > kMaxKeyDepth) {
            ps.inOther = false;
            ps.current = nullptr;
            ps.chain.clear();
            return Fail(ps, "key deeper than 512 levels");
        }
        if (!detail::IEquals(ps.parts[0], kHklm)) {
            ps.inOther = true;
            ps.current = nullptr;
            ps.chain.clear();
            return KeepOther(line);
        }
        ps.inOther = false;
        // chain[i] is the key after parts[i + 1]; a part spelt as that
        // key's own name leads to it, so the walk resumes past the last one.
        size_t same = 0;
        while (same < ps.chain.size() && same + 1 < ps.parts.size() &&
               ps.parts[same + 1] == ps.chain[same]->name)
            ++same;
        ps.chain.resize(same);
        Key* k = same ? ps.chain.back() : &root;
        for (size_t i = same + 1; i < ps.parts.size(); ++i) {
            auto& slot = k->children[ToLower(ps.parts[i])];
            if (!slot) {
                slot = std::make_shared<Key>();
                slot->name = std::string(ps.parts[i]);
            }
            k = slot.get();
            ps.chain.push_back(k);
        }
        ps.current = k;
    }

    // "name"=data or @=data: set in the current key, replacing a value of
    // the same name.
    void ParseValueLine(std::string_view t, ParseState& ps) {
        size_t i = 0;
        Value v;
        if (t[0] == '@') {
            i = 1;
        } else if (!ReadQuoted(t, i, &v.name)) {
            return Fail(ps, "bad value name");
        }
        if (i >= t.size() || t[i] != '=') return Fail(ps, "expected =");
        std::string_view rest = t.substr(i + 1);
        if (rest == "-") return;  // deletion marker of merge files: nothing to keep
        if (const char* why = ReadValueData(rest, &v)) return Fail(ps, why);
        if (Value* old = ps.current->FindValue(v.name))
            *old = std::move(v);
        else
            ps.current->values.push_back(std::move(v));
    }

    // The data after '=' as type and bytes; the reason when it cannot be read.
    static const char* ReadValueData(std::string_view rest, Value* v) {
        if (!rest.empty() && rest[0] == '"') {
            size_t j = 0;
            std::string s;
            if (!ReadQuoted(rest, j, &s) || !detail::TrimView(rest.substr(j)).empty())
                return "bad string value";
            v->type = kRegSz;
            v->data = s + std::string(1, '\0');
            return nullptr;
        }
        if (rest.rfind("dword:", 0) == 0) {
            std::string h(rest.substr(6));
            char* end = nullptr;
            unsigned long x = std::strtoul(h.c_str(), &end, 16);
            if (h.empty() || h.size() > 8 || *end != '\0') return "bad dword";
            v->type = kRegDword;
            for (int b = 0; b < 4; ++b) v->data += static_cast<char>((x >> (8 * b)) & 0xff);
            return nullptr;
        }
        if (rest.rfind("hex", 0) != 0) return "unknown value form";
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return "bad hex value";
        std::string_view kind = rest.substr(3, colon - 3);
        v->type = kRegBinary;
        if (!kind.empty()) {
            if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')') return "bad hex type";
            char* end = nullptr;
            std::string num(kind.substr(1, kind.size() - 2));
            unsigned long ty = std::strtoul(num.c_str(), &end, 16);
            if (num.empty() || *end != '\0') return "bad hex type";
            v->type = static_cast<Dword>(ty);
        }
        if (!ParseHex(rest.substr(colon + 1), &v->data)) return "bad hex bytes";
        return nullptr;
    }

    // One key's header and values; `path` is its full path.
    void ExportValues(const Key& k, const std::string& path, std::string& out) const {
        if (&k == &root && k.values.empty()) return;
        out += '[';
        out += path;
        out += "]\n";
        for (const auto& v : k.values) {
            out += v.name.empty() ? "@" : QuoteRegString(v.name);
            out += "=";
            if (v.type == kRegSz && PlainString(v.data)) {
                out += QuoteRegString(v.data.substr(0, v.data.size() - 1));
            } else if (v.type == kRegDword && v.data.size() == 4) {
                unsigned long x = 0;
                for (int b = 3; b >= 0; --b)
                    x = (x << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(b)]);
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08lx", x);
                out += buf;
            } else if (v.type == kRegBinary) {
                out += "hex:" + HexBytes(v.data);
            } else {
                char buf[24];
                std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
                out += buf + HexBytes(v.data);
            }
            out += "\n";
        }
        out += "\n";
    }

    // Every key below the root, parents before their children: a walk
    // with a stack of its own, and one path buffer for the whole walk.
    void ExportTree(std::string& out) const {
        struct Level {
            const Key* key;
            std::map<std::string, std::shared_ptr<Key>>::const_iterator next;
            size_t pathSize;
        };
        std::string path = kHklm;
        ExportValues(root, path, out);
        std::vector<Level> stack{{&root, root.children.begin(), path.size()}};
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.key->children.end()) {
                stack.pop_back();
                continue;
            }
            const Key& child = *(level.next++)->second;
            path.resize(level.pathSize);
            path += '\\';
            path += child.name;
            ExportValues(child, path, out);
            stack.push_back({&child, child.children.begin(), path.size()});
        }
    }

    std::string Export() const {
        std::string out = bom ? std::string(kBom) : std::string();
        out += "REGEDIT4\n\n";
        ExportTree(out);
        // Other hives go back as they came, but with one line end at the
        // close: the split of the file's last line end reads as one more
        // blank line, which would otherwise grow the file at every save.
        std::string other = otherHives;
        while (!other.empty() && (other.back() == '\n' || other.back() == '\r' ||
                                  other.back() == ' ' || other.back() == '\t'))
            other.pop_back();
        if (!other.empty()) out += other + "\n";
        return out;
    }

    // Notes a change made in memory.
    Dword Changed() {
        dirty = true;
        return kOk;
    }

    Dword Save() {
        if (file.empty()) {
            dirty = false;
            return kOk;
        }
        if (int e = detail::WriteHostFileAtomic(file, Export())) return detail::ErrnoToWin(e);
        dirty = false;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) {
            sig = st;
            known = true;
        }
        return kOk;
    }

    static void Append(std::string& path, const std::vector<std::string>& parts) {
        for (const auto& part : parts) {
            if (!path.empty()) path += '\\';
            path += part;
        }
    }

    Key* Walk(const std::vector<std::string>& parts, Key* from = nullptr) {
        Key* k = from ? from : &root;
        for (const auto& p : parts) {
            auto it = k->children.find(ToLower(p));
            if (it == k->children.end()) return nullptr;
            k = it->second.get();
        }
        return k;
    }

    // Resolves an open key; `path` (optional) receives its full path.
    Dword Resolve(RegKey key, Key** out, std::string* path, Dword* access) {
        if (key == kLocalMachine) {
            *out = &root;
            if (path) path->clear();
            if (access) *access = kKeyAllAccess;
            return kOk;
        }
        auto it = handles.find(key);
        if (it == handles.end()) return kInvalidHandle;
        Handle& h = it->second;
        std::shared_ptr<Key> cached = h.tree == tree ? h.key.lock() : nullptr;
        Key* k = cached && !cached->deleted ? cached.get() : Walk(PathParts(h.path));
        if (!k) return kKeyDeleted;
        *out = k;
        if (path) *path = it->second.path;
        if (access) *access = it->second.access;
        return kOk;
    }

    // Resolves a handle and checks that it carries `need`.
    Dword Use(RegKey key, Dword need, Key** out) {
        Sync();
        if (corrupt) return kRegistryCorrupt;
        Dword access = 0;
        Dword rc = Resolve(key, out, nullptr, &access);
        if (rc != kOk) return rc;
        return (access & need) != need ? kAccessDenied : kOk;
    }

    // Walks from `from` to the key at `parts`, keeping its shared owner
    // (null when it is missing, or when `parts` is empty).
    std::shared_ptr<Key> WalkShared(const std::vector<std::string>& parts, const Key* from) {
        std::shared_ptr<Key> k;
        const Key* at = from;
        for (const auto& p : parts) {
            auto it = at->children.find(ToLower(p));
            if (it == at->children.end()) return nullptr;
            k = it->second;
            at = k.get();
        }
        return k;
    }

    RegKey NewHandle(std::string path, Dword access, const std::shared_ptr<Key>& key) {
        RegKey h = nextHandle++;
        if (nextHandle == kLocalMachine) nextHandle = 1;
        handles[h] = Handle{std::move(path), access, key, tree};
        return h;
    }
};

MachineRegistry::MachineRegistry(std::string regFile) : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(regFile);
}

MachineRegistry::~MachineRegistry() {
    // Changes nobody flushed are not lost.
    if (impl_->dirty && !impl_->corrupt) impl_->Save();
}

Dword MachineRegistry::OpenKey(RegKey parent, const std::string& subKey, Dword access,
                               RegKey* out) {
    if (!out) return kInvalidParameter;
    *out = 0;
    impl_->Sync();
    if (impl_->corrupt) return kRegistryCorrupt;
    Key* p = nullptr;
    std::string path;
    Dword rc = impl_->Resolve(parent, &p, &path, nullptr);
    if (rc != kOk) return rc;
    auto parts = PathParts(subKey);
    Impl::Append(path, parts);
    std::shared_ptr<Key> k = impl_->WalkShared(parts, p);
    if (!k && !parts.empty()) return kFileNotFound;
    *out = impl_->NewHandle(std::move(path), access, k);
    return kOk;
}

Dword MachineRegistry::CreateKey(RegKey parent, const std::string& subKey, Dword access,
                                 RegKey* out, bool* created) {
    if (!out) return kInvalidParameter;
    *out = 0;
    if (created) *created = false;
    impl_->Sync();
    if (impl_->corrupt) return kRegistryCorrupt;
    Key* p = nullptr;
    std::string path;
    Dword parentAccess = 0;
    Dword rc = impl_->Resolve(parent, &p, &path, &parentAccess);
    if (rc != kOk) return rc;
    auto parts = PathParts(subKey);
    for (auto& part : parts)
        if (BadName(part) || part.size() > 255 || part.find(']') != std::string::npos)
            return kInvalidParameter;
    Impl::Append(path, parts);
    // The key's depth: the path's parts (joined without empty ones).
    if (!path.empty() &&
        static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) + 1 > kMaxKeyDepth)
        return kInvalidParameter;
    Key* k = p;
    std::shared_ptr<Key> last;
    bool made = false;
    for (const auto& part : parts) {
        auto& slot = k->children[ToLower(part)];
        if (!slot) {
            if (!made && (parentAccess & kKeyCreateSubKey) == 0 && k == p) {
                k->children.erase(ToLower(part));
                return kAccessDenied;
            }
            slot = std::make_shared<Key>();
            slot->name = part;
            made = true;
        }
        last = slot;
        k = slot.get();
    }
    if (made) {
        ++impl_->changes;
        impl_->Changed();
    }
    if (created) *created = made;
    *out = impl_->NewHandle(std::move(path), access, last);
    return kOk;
}

Dword MachineRegistry::CloseKey(RegKey key) {
    if (key == kLocalMachine) return kOk;
    auto it = impl_->handles.find(key);
    if (it == impl_->handles.end()) return kInvalidHandle;
    impl_->handles.erase(it);
    return kOk;
}

Dword MachineRegistry::QueryValue(RegKey key, const std::string& name, Dword* type, void* data,
                                  Dword* size) {
    Key* k = nullptr;
    if (Dword rc = impl_->Use(key, kKeyQueryValue, &k)) return rc;
    Value* v = k->FindValue(name);
    if (!v) return kFileNotFound;
    if (type) *type = v->type;
    Dword need = static_cast<Dword>(v->data.size());
    if (!data) {
        if (size) *size = need;
        return kOk;
    }
    if (!size) return kInvalidParameter;
    if (*size < need) {
        *size = need;
        return kMoreData;
    }
    std::memcpy(data, v->data.data(), need);
    *size = need;
    return kOk;
}

Dword MachineRegistry::SetValue(RegKey key, const std::string& name, Dword type, const void* data,
                                Dword size) {
    Key* k = nullptr;
    if (Dword rc = impl_->Use(key, kKeySetValue, &k)) return rc;
    if ((!data && size) || BadName(name)) return kInvalidParameter;
    std::string bytes(static_cast<const char*>(data ? data : ""), size);
    if (Value* v = k->FindValue(name)) {
        v->type = type;
        v->data = bytes;
    } else {
        k->values.push_back(Value{name, type, bytes});
    }
    return impl_->Changed();
}

Dword MachineRegistry::DeleteValue(RegKey key, const std::string& name) {
    Key* k = nullptr;
    if (Dword rc = impl_->Use(key, kKeySetValue, &k)) return rc;
    for (auto it = k->values.begin(); it != k->values.end(); ++it)
        if (detail::IEquals(it->name, name)) {
            k->values.erase(it);
            return impl_->Changed();
        }
    return kFileNotFound;
}

Dword MachineRegistry::EnumKey(RegKey key, Dword index, std::string* name) {
    Key* k = nullptr;
    if (Dword rc = impl_->Use(key, kKeyEnumerateSubKeys, &k)) return rc;
    if (index >= k->children.size()) return kNoMoreItems;
    auto& c = impl_->cursor;
    auto it = k->children.cbegin();
    if (c.key == k && c.tree == impl_->tree && c.changes == impl_->changes && c.index <= index) {
        it = c.it;
        std::advance(it, index - c.index);
    } else {
        std::advance(it, index);
    }
    c = {k, impl_->tree, impl_->changes, index, it};
    if (name) *name = it->second->name;
    return kOk;
}

Dword MachineRegistry::EnumValue(RegKey key, Dword index, std::string* name, Dword* type,
                                 std::string* data) {
    Key* k = nullptr;
    if (Dword rc = impl_->Use(key, kKeyQueryValue, &k)) return rc;
    if (index >= k->values.size()) return kNoMoreItems;
    const Value& v = k->values[index];
    if (name) *name = v.name;
    if (type) *type = v.type;
    if (data) *data = v.data;
    return kOk;
}

Dword MachineRegistry::QueryInfo(RegKey key, RegKeyInfo* info) {
    Key* k = nullptr;
    if (Dword rc = impl_->Use(key, kKeyQueryValue, &k)) return rc;
    if (!info) return kInvalidParameter;
    *info = RegKeyInfo();
    info->subKeys = static_cast<Dword>(k->children.size());
    for (const auto& [lower, c] : k->children)
        info->maxSubKeyLen =
            std::max<Dword>(info->maxSubKeyLen, static_cast<Dword>(c->name.size()));
    info->values = static_cast<Dword>(k->values.size());
    for (const auto& v : k->values) {
        info->maxValueNameLen =
            std::max<Dword>(info->maxValueNameLen, static_cast<Dword>(v.name.size()));
        info->maxValueLen = std::max<Dword>(info->maxValueLen, static_cast<Dword>(v.data.size()));
    }
    return kOk;
}

Dword MachineRegistry::DeleteKey(RegKey parent, const std::string& subKey) {
    impl_->Sync();
    if (impl_->corrupt) return kRegistryCorrupt;
    Key* p = nullptr;
    Dword rc = impl_->Resolve(parent, &p, nullptr, nullptr);
    if (rc != kOk) return rc;
    auto parts = PathParts(subKey);
    if (parts.empty()) return kInvalidParameter;
    std::vector<std::string> between(parts.begin(), parts.end() - 1);
    Key* holder = impl_->Walk(between, p);
    if (!holder) return kFileNotFound;
    auto it = holder->children.find(ToLower(parts.back()));
    if (it == holder->children.end()) return kFileNotFound;
    if (!it->second->children.empty()) return kAccessDenied;
    it->second->deleted = true;
    holder->children.erase(it);
    ++impl_->changes;
    return impl_->Changed();
}

Dword MachineRegistry::Flush() {
    if (!impl_->dirty) return kOk;
    if (impl_->corrupt) return kRegistryCorrupt;
    return impl_->Save();
}

Dword MachineRegistry::Health(std::string* reason) {
    impl_->Sync();
    if (!impl_->corrupt) return kOk;
    if (reason) *reason = impl_->corruptReason;
    return kRegistryCorrupt;
}

std::string MachineRegistry::ExportText() {
    impl_->Sync();
    return impl_->Export();
}

}  // namespace qmx::platform
