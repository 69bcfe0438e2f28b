// setup_engine: drives a setup library the way the real setup engine's
// script would, one export call per script line.
//
//   setup_engine [options] LIBRARY.so [SCRIPT|-]
//     --machine DIR         the simulated machine (QMX_MACHINE)
//     --ui-script FILE      user actions for dialogs and boxes (QMX_UI_SCRIPT)
//     --transcript FILE     where boxes and dialogs are recorded (QMX_UI_TRANSCRIPT)
//     --command-line TEXT   the process command line the library reads
//                           (the uninstaller's, e.g. "uninst.exe ~Prod~9.0")
//     --trace FILE          trace notes of the library (QMX_TRACE)
//
// Script lines: Export arg arg ...   ('#' starts a comment; words are read
// as in every script, see ui/script_words.h). Arguments:
//   "text"     string (writable copy; \" is a quote, other backslashes literal)
//   'text'     string taken exactly as written
//   123 -1 0x1F  integer
//   null       null pointer
//   buf:N  buf:N:"init"   output buffer of N bytes, printed after the call
//   &int &int:5 &uint &uint:5   pointer to a 32-bit integer, printed after
// Each call prints "Export -> result" and one "  arg N: value" per output.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ui/script_words.h"

namespace platform = qmx::platform;

namespace {

constexpr int kMaxArgs = 16;

// Every export takes pointers and ints and returns an int. On x86-64 both
// travel in 64-bit argument slots and the caller removes the arguments, so
// one signature with 16 slots calls any of them: unused slots are ignored.
using AnyExport = int (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                          intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                          intptr_t, intptr_t);

struct Arg {
    enum Kind { String, Int, Null, Buffer, IntPtr, UintPtr } kind = Int;
    std::vector<char> bytes;  // String, Buffer
    long long value = 0;      // Int
    std::int32_t cell = 0;    // IntPtr, UintPtr
    intptr_t Slot() {
        switch (kind) {
            case String:
            case Buffer:
                return reinterpret_cast<intptr_t>(bytes.data());
            case Int:
                return static_cast<intptr_t>(value);
            case Null:
                return 0;
            case IntPtr:
            case UintPtr:
                return reinterpret_cast<intptr_t>(&cell);
        }
        return 0;
    }
};

bool ParseInt(const std::string& s, long long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
    *out = v;
    return true;
}

// buf:N or buf:N:"init": an output buffer of N bytes, starting as `init`.
bool ParseBuffer(const std::string& tok, Arg* a, std::string* error) {
    std::string rest = tok.substr(4);
    std::string init;
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        size_t q = colon + 1;
        if (q >= rest.size() || (rest[q] != '"' && rest[q] != '\'') ||
            !platform::ReadQuotedText(rest, &q, &init) || q != rest.size()) {
            *error = "bad buffer initialiser in " + tok;
            return false;
        }
        rest = rest.substr(0, colon);
    }
    long long v = 0;
    if (!ParseInt(rest, &v) || v <= 0 || v > (1 << 20)) {
        *error = "bad buffer size in " + tok;
        return false;
    }
    a->kind = Arg::Buffer;
    a->bytes.assign(static_cast<size_t>(v), '\0');
    std::memcpy(a->bytes.data(), init.data(), std::min(init.size(), a->bytes.size() - 1));
    return true;
}

// &int, &int:5, &uint, &uint:5: a pointer to a 32-bit integer.
bool ParsePointer(const std::string& tok, Arg* a, std::string* error) {
    bool isUnsigned = tok[1] == 'u';
    std::string rest = tok.substr(isUnsigned ? 5 : 4);
    long long v = 0;
    if (!rest.empty()) {
        if (rest[0] != ':' || !ParseInt(rest.substr(1), &v)) {
            *error = "bad pointer initialiser in " + tok;
            return false;
        }
    }
    a->kind = isUnsigned ? Arg::UintPtr : Arg::IntPtr;
    a->cell = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
}

// An argument written as a word: null, a buffer, a pointer or an integer.
bool ParseWord(const std::string& tok, Arg* a, std::string* error) {
    if (tok == "null") {
        a->kind = Arg::Null;
        return true;
    }
    if (tok.rfind("buf:", 0) == 0) return ParseBuffer(tok, a, error);
    if (tok.rfind("&int", 0) == 0 || tok.rfind("&uint", 0) == 0) return ParsePointer(tok, a, error);
    long long v = 0;
    if (!ParseInt(tok, &v)) {
        *error = "cannot read argument " + tok;
        return false;
    }
    a->kind = Arg::Int;
    a->value = v;
    return true;
}

// The argument a word of the line stands for.
bool ParseArg(const platform::ScriptWord& word, Arg* a, std::string* error) {
    if (!word.quoted) return ParseWord(word.text, a, error);
    a->kind = Arg::String;
    a->bytes.assign(word.text.begin(), word.text.end());
    a->bytes.push_back('\0');
    return true;
}

// Splits a script line into the export name and its arguments.
bool ParseLine(const std::string& line, std::string* name, std::vector<Arg>* args,
               std::string* error) {
    size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string::npos) i = line.size();
    size_t b = i;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
        ++i;
    *name = line.substr(b, i - b);
    if (name->empty()) {
        *error = "expected an export name";
        return false;
    }
    platform::ScriptWord word;
    while (true) {
        switch (platform::ReadScriptWord(line, &i, &word)) {
            case platform::WordRead::End:
                return true;
            case platform::WordRead::Unclosed:
                *error = "unclosed quote";
                return false;
            case platform::WordRead::Word:
                break;
        }
        Arg a;
        if (!ParseArg(word, &a, error)) return false;
        if (args->size() == kMaxArgs) {
            *error = "more than 16 arguments";
            return false;
        }
        args->push_back(std::move(a));
    }
}

std::string Printable(const char* s, size_t max) {
    std::string out = "\"";
    for (size_t i = 0; i < max && s[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// The function `name` defined by the library itself. dlsym on the
// library's handle also finds what the library merely imports (libc's
// system, for one), which a script must never reach: the symbol found must
// lie in the library's own object and carry that name.
void* OwnExport(void* lib, struct link_map* libMap, const std::string& name) {
    void* sym = ::dlsym(lib, name.c_str());
    if (!sym) return nullptr;
    Dl_info info{};
    struct link_map* owner = nullptr;
    if (::dladdr1(sym, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        owner != libMap || info.dli_sname == nullptr || name != info.dli_sname)
        return nullptr;
    return sym;
}

int Usage() {
    std::cerr << "usage: setup_engine [--machine DIR] [--ui-script FILE] [--transcript FILE]\n"
                 "                    [--command-line TEXT] [--trace FILE] LIBRARY.so [SCRIPT|-]\n";
    return 2;
}

std::string Absolute(const std::string& p) {
    if (p.empty() || p[0] == '/') return p;
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return p;
    return std::string(buf) + "/" + p;
}

// The options that take a value hand it to the library through the
// environment; paths are made absolute, as the library may change folder.
struct Option {
    const char* name;
    const char* env;
    bool path;
};
constexpr Option kOptions[] = {
    {"--machine", "QMX_MACHINE", true},
    {"--ui-script", "QMX_UI_SCRIPT", true},
    {"--transcript", "QMX_UI_TRANSCRIPT", true},
    {"--command-line", "QMX_COMMAND_LINE", false},
    {"--trace", "QMX_TRACE", true},
};

// Sets the options' variables and collects the library and the script;
// answers the exit status when the command line ends the run.
std::optional<int> ReadOptions(int argc, char** argv, std::vector<std::string>* positional) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (a == o.name) option = &o;
        if (option != nullptr) {
            if (i + 1 >= argc) return Usage();
            const std::string v = argv[++i];
            ::setenv(option->env, (option->path ? Absolute(v) : v).c_str(), 1);
        } else if (a == "-h" || a == "--help") {
            return Usage();
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::cerr << "setup_engine: unknown option " << a << "\n";
            return Usage();
        } else {
            positional->push_back(a);
        }
    }
    if (positional->empty() || positional->size() > 2) return Usage();
    return std::nullopt;
}

struct Library {
    void* handle = nullptr;
    struct link_map* map = nullptr;  // to tell its own exports from its imports
};

bool OpenLibrary(const std::string& name, Library* lib) {
    std::string path = name;
    if (path.find('/') == std::string::npos) path = "./" + path;
    lib->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) {
        const char* err = ::dlerror();
        std::cerr << "setup_engine: cannot load " << name << ": " << (err ? err : "?") << "\n";
        return false;
    }
    if (::dlinfo(lib->handle, RTLD_DI_LINKMAP, &lib->map) != 0 || lib->map == nullptr) {
        std::cerr << "setup_engine: cannot inspect " << name << "\n";
        return false;
    }
    return true;
}

// Calls the export with the arguments in its first slots.
int Call(void* sym, std::vector<Arg>& args) {
    intptr_t s[kMaxArgs] = {};
    for (size_t k = 0; k < args.size(); ++k) s[k] = args[k].Slot();
    auto fn = reinterpret_cast<AnyExport>(sym);
    return fn(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12],
              s[13], s[14], s[15]);
}

// What the call left in its buffers and integer cells.
void PrintOutputs(const std::vector<Arg>& args) {
    for (size_t k = 0; k < args.size(); ++k) {
        const Arg& a = args[k];
        if (a.kind == Arg::Buffer)
            std::cout << "  arg " << k + 1 << ": " << Printable(a.bytes.data(), a.bytes.size())
                      << "\n";
        else if (a.kind == Arg::IntPtr)
            std::cout << "  arg " << k + 1 << ": " << a.cell << "\n";
        else if (a.kind == Arg::UintPtr)
            std::cout << "  arg " << k + 1 << ": " << static_cast<std::uint32_t>(a.cell) << "\n";
    }
}

// One script line: parsed, called and its result printed; false when it
// cannot be run (said on standard error).
bool RunLine(const Library& lib, const std::string& line, int lineNo) {
    std::string name, error;
    std::vector<Arg> args;
    if (!ParseLine(line, &name, &args, &error)) {
        std::cerr << "setup_engine: line " << lineNo << ": " << error << "\n";
        return false;
    }
    void* sym = OwnExport(lib.handle, lib.map, name);
    if (!sym) {
        std::cerr << "setup_engine: line " << lineNo << ": no export named " << name << "\n";
        return false;
    }
    // What was printed before goes out before whatever the library prints.
    std::cout.flush();
    const int rc = Call(sym, args);
    std::cout << name << " -> " << rc << "\n";
    PrintOutputs(args);
    std::cout.flush();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    if (const std::optional<int> status = ReadOptions(argc, argv, &positional)) return *status;

    Library lib;
    if (!OpenLibrary(positional[0], &lib)) return 3;

    std::ifstream file;
    std::istream* in = &std::cin;
    if (positional.size() == 2 && positional[1] != "-") {
        file.open(positional[1]);
        if (!file) {
            std::cerr << "setup_engine: cannot read " << positional[1] << "\n";
            return 3;
        }
        in = &file;
    }

    int status = 0;
    std::string line;
    int lineNo = 0;
    while (std::getline(*in, line)) {
        ++lineNo;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        if (!RunLine(lib, line, lineNo)) status = 1;
    }
    // The library stays loaded until exit, as in the real engine's process.
    return status;
}
