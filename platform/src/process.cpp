// Command lines by the Windows rules: the one splitter and the one builder.
#include "platform/process.h"

#include <string_view>

#include "common/text.h"

namespace qmx::platform {

// The program name and the arguments follow different rules, so the first token is read apart from
// the rest; blanks are only spaces and tabs.
std::vector<std::string> SplitCommandLine(const std::string& cmd) {
    std::vector<std::string> args;
    size_t i = 0, n = cmd.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n && blank(cmd[i])) ++i;
    // An empty or all-blank command line gives no elements at all, not an empty program name.
    if (i >= n) return args;
    // The program name: no backslash rules, quotes only group.
    std::string prog;
    // A quoted program name ends at the next quote even when a backslash stands before it; a
    // missing closing quote takes the rest of the line.
    if (cmd[i] == '"') {
        ++i;
        while (i < n && cmd[i] != '"') prog += cmd[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !blank(cmd[i])) prog += cmd[i++];
    }
    args.push_back(prog);
    for (;;) {
        while (i < n && blank(cmd[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool inQuotes = false;
        while (i < n) {
            if (!inQuotes && blank(cmd[i])) break;
            // A run of backslashes matters only before a quote: 2n backslashes give n and the
            // quote toggles quoting, 2n+1 give n and a literal quote. So a\\\"b (three
            // backslashes) yields a\"b, while backslashes before any other character are kept as
            // they are.
            if (cmd[i] == '\\') {
                size_t b = 0;
                while (i < n && cmd[i] == '\\') ++b, ++i;
                if (i < n && cmd[i] == '"') {
                    arg.append(b / 2, '\\');
                    if (b % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(b, '\\');
                }
                continue;
            }
            if (cmd[i] == '"') {
                if (inQuotes && i + 1 < n && cmd[i + 1] == '"') {
                    arg += '"';  // "" inside quotes: a literal quote
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            arg += cmd[i++];
        }
        args.push_back(arg);
    }
    return args;
}

namespace {

// The list holds blanks and quotes plus the command interpreter's special characters, so an
// argument with any of them is quoted even when splitting alone would not need it; an empty
// argument is quoted so that it survives as "".
bool NeedsQuotes(const std::string& part) {
    return part.empty() || part.find_first_of(" \t\"&|<>^(),;=!%") != std::string::npos;
}

// Only the last four characters are compared, case-insensitively, so "RUN.CMD" counts and a name
// shorter than four characters never does.
bool IsBatchProgram(const std::string& program) {
    if (program.size() < 4) return false;
    const std::string_view ext = std::string_view(program).substr(program.size() - 4);
    return common::IEquals(ext, ".bat") || common::IEquals(ext, ".cmd");
}

// One argument by the rules SplitCommandLine undoes.
std::string QuoteArgument(const std::string& arg) {
    if (!NeedsQuotes(arg)) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: backslashes before it are doubled.
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

}  // namespace

// Returns an empty string when every part can be passed on, else a sentence naming the first
// offending part and character; the program is checked before the arguments. Quotes, percent signs
// and line breaks are refused in arguments only when the program is a batch file.
std::string CommandLineRefusal(const std::string& program, const std::vector<std::string>& args) {
    const bool batch = IsBatchProgram(program);
    // The first character of `part` that no quoting passes on, and why.
    auto refusal = [&](const std::string& part, bool isProgram) -> std::string {
        for (char c : part) {
            const char* what = nullptr;
            const char* why = nullptr;
            if (c == '\0') {
                what = "a NUL byte";
                why = "which ends a command line";
            } else if (c == '"' && (isProgram || batch)) {
                what = "a quote (\")";
                why = isProgram ? "which cannot stand in a program's name"
                                : "which the command interpreter of a batch file takes as its "
                                  "own quoting";
            } else if (c == '%' && batch) {
                what = "a percent sign (%)";
                why = "which the command interpreter of a batch file expands even inside quotes";
            } else if ((c == '\r' || c == '\n') && batch) {
                what = "a line break";
                why = "which ends the command of a batch file even inside quotes";
            }
            if (what != nullptr)
                return std::string(isProgram ? "the program \"" : "the argument \"") + part +
                       "\" holds " + what + ", " + why;
        }
        return "";
    };
    std::string why = refusal(program, true);
    // The loop stops at the first refusal, so only one reason is ever reported.
    for (std::size_t i = 0; why.empty() && i < args.size(); ++i) why = refusal(args[i], false);
    return why;
}

// On refusal the output is left empty and false is returned, so a caller never launches a
// half-built line.
bool BuildCommandLine(const std::string& program, const std::vector<std::string>& args,
                      std::string* out, bool quoteProgram) {
    out->clear();
    if (!CommandLineRefusal(program, args).empty()) return false;
    // The program name is wrapped in quotes without escaping anything inside it; the refusal check
    // has already made sure it holds no quote.
    std::string line = quoteProgram || NeedsQuotes(program) ? "\"" + program + "\"" : program;
    for (const std::string& arg : args) {
        line += ' ';
        line += QuoteArgument(arg);
    }
    *out = std::move(line);
    return true;
}

}  // namespace qmx::platform
