#include "setup_common/history_bridge.h"

#include <cstring>
#include <vector>

#include "common/split.h"
#include "common/text.h"
#include "hist_error_texts.h"
#include "qmxhist.h"

namespace qmx::setup {

namespace {

constexpr const char* kOperation = "WriteToQMXHistoryFile";

using HistInstallFn = int (*)();
using HistAppendFlatFn = int (*)(const char*, const char*, const char*, const char*, const char*,
                                 const char*, const char*, const char*, const char*, const char*,
                                 const char*, const char*, const char*, const char*);
using HistErrToStringFlatFn = void (*)(char*, int);
using HistQueryFlatFn = int (*)(const char*, const char*, const char*);

using common::IsAsciiLetter;
using common::LeadingNumber;
using common::OrEmpty;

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
        return FailWithBox(
            kDecodeNoStatus,
            Format("Can't find Status character in strFullVersionID  \"%s\"", id.c_str()),
            "DecodeFullVersionID");
    }
    statusOut = id[0];

    // Dot-separated parts; runs of dots give no empty part.
    const std::vector<std::string> tokens = common::SplitAtRuns(id, '.');
    static const char* const kMissing[4] = {"Major", "Minor", "Service Pack", "Build"};
    for (int i = 0; i < 4; ++i) {
        if (static_cast<std::size_t>(i) >= tokens.size()) {
            publish();
            return FailWithBox(kDecodeNoMajor - i,
                               Format("Can't find %s component in strFullVersionID  \"%s\"",
                                      kMissing[i], id.c_str()),
                               "DecodeFullVersionID");
        }
        std::string part = tokens[static_cast<std::size_t>(i)];
        // The major part may carry the status letter and other letters.
        if (i == 0) {
            for (char& c : part) {
                if (IsAsciiLetter(c)) c = ' ';
            }
        }
        parts[i] = LeadingNumber(part);
    }
    publish();
    return kDecodeOk;
}

const char* HistoryErrorText(int nError) {
    return qmxhist::ErrorText(nError);
}

namespace {

// The fourteen strings of one record, none of them null.
struct FlatRecord {
    const char* product;
    const char* version;
    const char* entryType;
    const char* operation;
    const char* installerName;
    const char* installationLocation;
    const char* backupLocation;
    const char* bespokeID;
    const char* date;
    const char* time;
    const char* comment;
    const char* fixList;
    const char* faultList;
    const char* requiredFixes;
};

// The history library, loaded for one record and unloaded with this object,
// and the four entry points the bridge calls.
class HistoryLibrary {
  public:
    HistoryLibrary() = default;
    ~HistoryLibrary() {
        if (loaded_) platform::machine().libraries().Free(handle_);
    }
    HistoryLibrary(const HistoryLibrary&) = delete;
    HistoryLibrary& operator=(const HistoryLibrary&) = delete;

    // Loads the library and looks up its entry points: kHistoryWritten, or
    // the failure's result with its box shown.
    int Bind(const LibraryRules& rules);

    HistInstallFn install = nullptr;
    HistAppendFlatFn appendFlat = nullptr;
    HistErrToStringFlatFn errToStringFlat = nullptr;
    HistQueryFlatFn queryFlat = nullptr;

  private:
    bool loaded_ = false;
    platform::LibraryHandle handle_ = 0;
};

int HistoryLibrary::Bind(const LibraryRules& rules) {
    auto& libraries = platform::machine().libraries();
    if (libraries.Load(kHistoryLibraryName, &handle_) != platform::kOk) {
        return FailWithBox(kHistoryNoLibrary,
                           Format("%sIn %s\n\nUnable to load dll library \"%s\"", rules.prefix,
                                  kOperation, kHistoryLibraryName),
                           kOperation);
    }
    loaded_ = true;

    auto missing = [&](const char* name, int result) {
        return FailWithBox(result,
                           Format("%sIn %s\n\nBad call to GetProcAddress for \"%s\"", rules.prefix,
                                  kOperation, name),
                           kOperation);
    };
    if (libraries.GetProc(handle_, "HistInstall", &install) != platform::kOk)
        return missing("HistInstall", kHistoryNoInstall);
    if (libraries.GetProc(handle_, "HistAppendFlat", &appendFlat) != platform::kOk)
        return missing("HistAppendFlat", kHistoryNoAppend);
    if (libraries.GetProc(handle_, "HistErrToStringFlat", &errToStringFlat) != platform::kOk)
        return missing("HistErrToStringFlat", kHistoryNoErrToString);
    if (libraries.GetProc(handle_, "HistQueryFlat", &queryFlat) != platform::kOk)
        return missing("HistQueryFlat", kHistoryNoQuery);
    return kHistoryWritten;
}

// Makes the store's directories.
int EnsureStore(const LibraryRules& rules, const HistoryLibrary& hist) {
    const int rc = hist.install();
    if (rc == HIST_INSTALL_DONE) return kHistoryWritten;
    return FailWithBox(kHistoryInstallFailed,
                       Format("%sIn %s\n\nBad call to qmxhist.dll function \"HistInstall\"\n\n"
                              "nRetVal = %d",
                              rules.prefix, kOperation, rc),
                       kOperation);
}

bool Is(const char* value, const char* expected) {
    return std::strcmp(value, expected) == 0;
}

bool IsProductInstall(const FlatRecord& record) {
    return Is(record.entryType, "PR") && !Is(record.operation, "U");
}

// What the store knows of the record's release.
struct ReleaseHistory {
    int answer = HIST_QUERY_NOT_INSTALLED;  // the release query's answer
    bool exists() const { return answer == HIST_QUERY_INSTALLED || answer == HIST_QUERY_NEWER; }
};

// The release query answers "installed" when the release's history is at
// this service pack and "newer" when a later one is recorded: the release has a
// history either way. Both libraries ask it for every record: a product
// install needs the answer too (below).
ReleaseHistory AskReleaseHistory(const HistoryLibrary& hist, const FlatRecord& record,
                                 const std::string& modified) {
    ReleaseHistory history;
    history.answer = hist.queryFlat(record.product, modified.c_str(), "PR");
    return history;
}

// Removing the release or changing its default concerns the release as a
// whole, so a later service pack must not keep it out of the store; records
// of one item (a fix, a service pack) are written only at the level the
// store is at. A record left out is traced with the reason.
bool IsWritten(const LibraryRules& rules, const FlatRecord& record, const std::string& modified,
               const ReleaseHistory& history) {
    const bool releaseRecord =
        (Is(record.entryType, "PR") && Is(record.operation, "U")) || Is(record.entryType, "CU");
    // A product installed at a lower service pack than the store's latest
    // would leave the store saying both: the latest version the lower one,
    // the pack query the later pack still installed, and the later pack's
    // fixes still listed. The store keeps what it says, the later pack.
    if (IsProductInstall(record) && history.answer == HIST_QUERY_NEWER) {
        TraceF(
            "%sIn %s\n\nA later service pack of \"%s\" than version \"%s\" is recorded: "
            "product install left out",
            rules.prefix, kOperation, record.product, modified.c_str());
        return false;
    }
    if (IsProductInstall(record) ||
        (releaseRecord ? history.exists() : history.answer == HIST_QUERY_INSTALLED))
        return true;
    if (history.exists())
        TraceF(
            "%sIn %s\n\nA later service pack of \"%s\" than version \"%s\" is recorded: "
            "record left out",
            rules.prefix, kOperation, record.product, modified.c_str());
    else
        TraceF("%sIn %s\n\nNo history for \"%s\" version \"%s\": record left out", rules.prefix,
               kOperation, record.product, modified.c_str());
    return false;
}

// A product installed at a service-pack level over a release that already
// has a history is a service pack for the store.
const char* StoredType(const LibraryRules& rules, const FlatRecord& record,
                       const ReleaseHistory& history) {
    if (rules.productInstallAtServicePackIsSp && history.exists() && Is(record.entryType, "PR") &&
        Is(record.operation, "I")) {
        int servicePack = 0;
        DecodeFullVersionID(record.version, nullptr, nullptr, nullptr, &servicePack, nullptr);
        if (servicePack > 0) return "SP";
    }
    return record.entryType;
}

int AppendRecord(const LibraryRules& rules, const HistoryLibrary& hist, const FlatRecord& record,
                 const std::string& modified, const char* storedType) {
    const int rc = hist.appendFlat(
        record.product, modified.c_str(), storedType, record.operation, record.installerName,
        record.installationLocation, record.backupLocation, record.bespokeID, record.date,
        record.time, record.comment, record.fixList, record.faultList, record.requiredFixes);
    if (rc == HIST_OK) return kHistoryWritten;
    ErrorBox(Format("%sIn %s\n\nBad call to qmxhist.dll function \"HistAppendFlat\"\n\n"
                    "nRetVal = %d",
                    rules.prefix, kOperation, rc),
             kOperation);
    // Zeroed and larger than any message, so a library that writes no
    // terminator still leaves a string.
    char text[256] = {};
    hist.errToStringFlat(text, rc);
    text[sizeof text - 1] = '\0';
    return FailWithBox(
        kHistoryAppendFailed,
        Format("%sIn %s\n\nTranslated dll error %d = \"%s\"", rules.prefix, kOperation, rc, text),
        kOperation);
}

int WriteRecord(const LibraryRules& rules, const FlatRecord& record) {
    HistoryLibrary hist;
    if (int rc = hist.Bind(rules)) return rc;
    if (int rc = EnsureStore(rules, hist)) return rc;
    const std::string modified = ModifiedVersion(record.version);
    const ReleaseHistory history = AskReleaseHistory(hist, record, modified);
    if (!IsWritten(rules, record, modified, history)) return kHistoryWritten;
    return AppendRecord(rules, hist, record, modified, StoredType(rules, record, history));
}

}  // namespace

int WriteHistoryRecord(const LibraryRules& rules, const char* lpszProductName,
                       const char* lpszVersion, const char* lpszEntryType,
                       const char* lpszOperation, const char* lpszInstallerName,
                       const char* lpszInstallationLocation, const char* lpszBackupLocation,
                       const char* lpszBespokeID, const char* lpszDate, const char* lpszTime,
                       const char* lpszComment, const char* lpszFixList, const char* lpszFaultList,
                       const char* lpszRequiredFixes) {
    OperationTrace trace(kOperation, {{"lpszProductName", OrEmpty(lpszProductName)},
                                      {"lpszVersion", OrEmpty(lpszVersion)},
                                      {"lpszEntryType", OrEmpty(lpszEntryType)},
                                      {"lpszOperation", OrEmpty(lpszOperation)},
                                      {"lpszInstallerName", OrEmpty(lpszInstallerName)}});
    const FlatRecord record = {
        OrEmpty(lpszProductName),    OrEmpty(lpszVersion),       OrEmpty(lpszEntryType),
        OrEmpty(lpszOperation),      OrEmpty(lpszInstallerName), OrEmpty(lpszInstallationLocation),
        OrEmpty(lpszBackupLocation), OrEmpty(lpszBespokeID),     OrEmpty(lpszDate),
        OrEmpty(lpszTime),           OrEmpty(lpszComment),       OrEmpty(lpszFixList),
        OrEmpty(lpszFaultList),      OrEmpty(lpszRequiredFixes)};
    const int rc = WriteRecord(rules, record);
    return trace.Leave(rc);
}

}  // namespace qmx::setup
