/*
 * Writes one record to the history store through a library loaded at run time, and supplies the
 * version-string helpers it needs. WriteHistoryRecord traces entry and exit around WriteRecord.
 * WriteRecord loads the library, resolves four entry points and runs HistInstall. It then asks
 * whether the release already has a history, and from that answer and LibraryRules it either
 * appends the record or leaves it out. LoadedLibrary frees the handle on every return once the
 * library is loaded. Failures are reported in error boxes, while a record that is left out is only
 * traced.
 */
#include "setup_common/history_bridge.h"

#include <cstring>
#include <vector>

#include "hist_error_texts.h"
#include "platform/text.h"

namespace qmx::setup {

namespace {

constexpr const char* kOperation = "WriteToQMXHistoryFile";

using HistInstallFn = int (*)();
using HistAppendFlatFn = int (*)(const char*, const char*, const char*, const char*, const char*,
                                 const char*, const char*, const char*, const char*, const char*,
                                 const char*, const char*, const char*, const char*);
using HistErrToStringFlatFn = void (*)(char*, int);
using HistQueryFlatFn = int (*)(const char*, const char*, const char*);

using text::IsAsciiLetter;
using text::LeadingNumber;
using text::OrEmpty;

// Unloads the history library on every way out of WriteHistoryRecord.
class LoadedLibrary {
  public:
    // Takes over a handle that is already loaded; copying is deleted so Free runs once for each
    // load.
    explicit LoadedLibrary(platform::LibraryHandle h) : handle_(h) {}
    ~LoadedLibrary() { platform::machine().libraries().Free(handle_); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    platform::LibraryHandle get() const { return handle_; }

  private:
    platform::LibraryHandle handle_;
};

}  // namespace

std::string ModifiedVersion(const std::string& version) {
    std::string out;
    out.reserve(version.size());
    for (std::size_t i = 0; i < version.size(); ++i) {
        if (i == 0 || !IsAsciiLetter(version[i])) out += version[i];
    }
    return out;
}

int DecodeFullVersionID(std::string strFullVersionID, char* status, int* major, int* minor,
                        int* servicePack, int* build) {
    // The status 'X' and zero parts are published before any check, so every non-null out-pointer
    // is set even on the earliest failure; null pointers are skipped.
    char statusOut = 'X';
    int parts[4] = {0, 0, 0, 0};
    auto publish = [&] {
        if (status) *status = statusOut;
        if (major) *major = parts[0];
        if (minor) *minor = parts[1];
        if (servicePack) *servicePack = parts[2];
        if (build) *build = parts[3];
    };
    publish();

    const std::string& id = strFullVersionID;
    if (id.empty() || !IsAsciiLetter(id[0])) {
        ErrorBox(Format("Can't find Status character in strFullVersionID  \"%s\"", id.c_str()),
                 "DecodeFullVersionID");
        return -1;
    }
    // The loop below starts at position 0, so the status letter stays in the first token and is
    // blanked there.
    statusOut = id[0];

    // Dot-separated parts; runs of dots give no empty part, as a tokenizer
    // would split them.
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < id.size()) {
        std::size_t start = id.find_first_not_of('.', pos);
        if (start == std::string::npos) break;
        std::size_t end = id.find('.', start);
        if (end == std::string::npos) end = id.size();
        tokens.push_back(id.substr(start, end - start));
        // pos now sits on a dot or at the end, and the next find_first_not_of skips the whole run:
        // "T9..0" gives "T9" and "0".
        pos = end;
    }

    static const char* const kMissing[4] = {"Major", "Minor", "Service Pack", "Build"};
    for (int i = 0; i < 4; ++i) {
        // Too few tokens: the parts read so far are published, and the result names the first
        // missing one, -2 for Major through -5 for Build; "T9.0" has two tokens and answers -4
        // (Service Pack).
        if (static_cast<std::size_t>(i) >= tokens.size()) {
            publish();
            ErrorBox(Format("Can't find %s component in strFullVersionID  \"%s\"", kMissing[i],
                            id.c_str()),
                     "DecodeFullVersionID");
            return -2 - i;
        }
        std::string part = tokens[static_cast<std::size_t>(i)];
        // Only the first token carries letters by rule; they become spaces before LeadingNumber
        // reads the part, so "T9" is read from " 9".
        if (i == 0) {
            for (char& c : part) {
                if (IsAsciiLetter(c)) c = ' ';
            }
        }
        parts[i] = LeadingNumber(part);
    }
    publish();
    return 0;
}

const char* HistoryErrorText(int nError) {
    return qmxhist::ErrorText(nError);
}

namespace {

int WriteRecord(const LibraryRules& rules, const char* lpszProductName, const char* lpszVersion,
                const char* lpszEntryType, const char* lpszOperation, const char* lpszInstallerName,
                const char* lpszInstallationLocation, const char* lpszBackupLocation,
                const char* lpszBespokeID, const char* lpszDate, const char* lpszTime,
                const char* lpszComment, const char* lpszFixList, const char* lpszFaultList,
                const char* lpszRequiredFixes) {
    // Nulls become empty strings here because strcmp and the library calls below need real
    // strings.
    const char* product = OrEmpty(lpszProductName);
    const char* version = OrEmpty(lpszVersion);
    const char* entryType = OrEmpty(lpszEntryType);
    const char* operation = OrEmpty(lpszOperation);

    auto& libraries = platform::machine().libraries();
    platform::LibraryHandle handle = 0;
    // A failed load returns before LoadedLibrary exists, so nothing is freed.
    if (libraries.Load(kHistoryLibraryName, &handle) != platform::kOk) {
        ErrorBox(Format("%sIn %s\n\nUnable to load dll library \"%s\"", rules.prefix, kOperation,
                        kHistoryLibraryName),
                 kOperation);
        return kHistoryNoLibrary;
    }
    // From here on, every return unloads the library.
    LoadedLibrary lib(handle);

    // Shows one box naming the entry point that could not be found and answers that entry point's
    // own code; resolution stops at the first one that is missing.
    auto missing = [&](const char* name, int result) {
        ErrorBox(Format("%sIn %s\n\nBad call to GetProcAddress for \"%s\"", rules.prefix,
                        kOperation, name),
                 kOperation);
        return result;
    };
    HistInstallFn histInstall = nullptr;
    HistAppendFlatFn histAppendFlat = nullptr;
    HistErrToStringFlatFn histErrToStringFlat = nullptr;
    HistQueryFlatFn histQueryFlat = nullptr;
    if (libraries.GetProc(lib.get(), "HistInstall", &histInstall) != platform::kOk)
        return missing("HistInstall", kHistoryNoInstall);
    if (libraries.GetProc(lib.get(), "HistAppendFlat", &histAppendFlat) != platform::kOk)
        return missing("HistAppendFlat", kHistoryNoAppend);
    if (libraries.GetProc(lib.get(), "HistErrToStringFlat", &histErrToStringFlat) != platform::kOk)
        return missing("HistErrToStringFlat", kHistoryNoErrToString);
    if (libraries.GetProc(lib.get(), "HistQueryFlat", &histQueryFlat) != platform::kOk)
        return missing("HistQueryFlat", kHistoryNoQuery);

    // HistInstall must succeed before the query or the append is used.
    int rc = histInstall();
    if (rc != 0) {
        ErrorBox(Format("%sIn %s\n\nBad call to qmxhist.dll function \"HistInstall\"\n\n"
                        "nRetVal = %d",
                        rules.prefix, kOperation, rc),
                 kOperation);
        return kHistoryInstallFailed;
    }

    // Both the query and the appended record use the version with its letters stripped, not the
    // raw one.
    const std::string modified = ModifiedVersion(version);
    // A product install is entry type PR with any operation except U.
    const bool productInstall =
        std::strcmp(entryType, "PR") == 0 && std::strcmp(operation, "U") != 0;

    // The release query answers 1 when the release's history is at this
    // service pack and 2 when a later one is recorded: the release has a
    // history either way. Removing the release or changing its default
    // concerns the release as a whole, so a later service pack must not
    // keep it out of the store; records of one item (a fix, a service
    // pack) are written only at the level the store is at.
    int answer = 0;
    // When the rules skip the query for a product install, answer stays 0; productInstall alone
    // then makes the record written.
    if (rules.queryHistoryForProductInstall || !productInstall) {
        answer = histQueryFlat(product, modified.c_str(), "PR");
    }
    const bool releaseHasHistory = answer == 1 || answer == 2;
    const bool releaseRecord =
        (std::strcmp(entryType, "PR") == 0 && std::strcmp(operation, "U") == 0) ||
        std::strcmp(entryType, "CU") == 0;
    // A product install is always written. A release record (PR with U, or CU) is written on
    // answer 1 or 2, and any other record only on 1. For example, an SP record with answer 2 is
    // left out and traced as a later service pack.
    const bool written = productInstall || (releaseRecord ? releaseHasHistory : answer == 1);
    if (!written) {
        if (releaseHasHistory)
            TraceF(
                "%sIn %s\n\nA later service pack of \"%s\" than version \"%s\" is recorded: "
                "record left out",
                rules.prefix, kOperation, product, modified.c_str());
        else
            TraceF("%sIn %s\n\nNo history for \"%s\" version \"%s\": record left out", rules.prefix,
                   kOperation, product, modified.c_str());
        // A record that is left out answers the same code as one that is written; only the trace
        // tells them apart.
        return kHistoryWritten;
    }

    // A product installed at a service-pack level over a release that
    // already has a history is a service pack for the store.
    const char* recordType = entryType;
    if (rules.productInstallAtServicePackIsSp && releaseHasHistory &&
        std::strcmp(entryType, "PR") == 0 && std::strcmp(operation, "I") == 0) {
        int servicePack = 0;
        DecodeFullVersionID(version, nullptr, nullptr, nullptr, &servicePack, nullptr);
        if (servicePack > 0) recordType = "SP";
    }

    rc = histAppendFlat(product, modified.c_str(), recordType, operation,
                        OrEmpty(lpszInstallerName), OrEmpty(lpszInstallationLocation),
                        OrEmpty(lpszBackupLocation), OrEmpty(lpszBespokeID), OrEmpty(lpszDate),
                        OrEmpty(lpszTime), OrEmpty(lpszComment), OrEmpty(lpszFixList),
                        OrEmpty(lpszFaultList), OrEmpty(lpszRequiredFixes));
    if (rc != 0) {
        ErrorBox(Format("%sIn %s\n\nBad call to qmxhist.dll function \"HistAppendFlat\"\n\n"
                        "nRetVal = %d",
                        rules.prefix, kOperation, rc),
                 kOperation);
        // Zeroed and larger than any message, so a library that writes no
        // terminator still leaves a string.
        char text[256] = {};
        histErrToStringFlat(text, rc);
        // Forces a terminator even if the library filled all 256 bytes.
        text[sizeof text - 1] = '\0';
        ErrorBox(Format("%sIn %s\n\nTranslated dll error %d = \"%s\"", rules.prefix, kOperation, rc,
                        text),
                 kOperation);
        return kHistoryAppendFailed;
    }
    return kHistoryWritten;
}

}  // namespace

int WriteHistoryRecord(const LibraryRules& rules, const char* lpszProductName,
                       const char* lpszVersion, const char* lpszEntryType,
                       const char* lpszOperation, const char* lpszInstallerName,
                       const char* lpszInstallationLocation, const char* lpszBackupLocation,
                       const char* lpszBespokeID, const char* lpszDate, const char* lpszTime,
                       const char* lpszComment, const char* lpszFixList, const char* lpszFaultList,
                       const char* lpszRequiredFixes) {
    // Records the first five arguments, with nulls shown as empty; Leave logs the result and
    // returns it.
    OperationTrace trace(kOperation, {{"lpszProductName", OrEmpty(lpszProductName)},
                                      {"lpszVersion", OrEmpty(lpszVersion)},
                                      {"lpszEntryType", OrEmpty(lpszEntryType)},
                                      {"lpszOperation", OrEmpty(lpszOperation)},
                                      {"lpszInstallerName", OrEmpty(lpszInstallerName)}});
    int rc =
        WriteRecord(rules, lpszProductName, lpszVersion, lpszEntryType, lpszOperation,
                    lpszInstallerName, lpszInstallationLocation, lpszBackupLocation, lpszBespokeID,
                    lpszDate, lpszTime, lpszComment, lpszFixList, lpszFaultList, lpszRequiredFixes);
    return trace.Leave(rc);
}

}  // namespace qmx::setup
