// What the operator's reports share: the human layout's output, the dates of
// the records, and the walk over the installed releases.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "common/text.h"
#include "qmxhist_face.h"
#include "tool.h"

namespace qmx::tool {

// When stdout is not a terminal, pipes and files get the exact bytes; on a terminal the text goes
// through AppendVisible first. The terminal test runs once, on the first call.
void PutValue(std::string_view text) {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    if (!terminal) {
        fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    std::string shown;
    qmx::common::AppendVisible(shown, text);
    fwrite(shown.data(), 1, shown.size(), stdout);
}

namespace {

// Reads 1 to `most` digits at s[pos] into out.
bool Digits(std::string_view s, size_t& pos, size_t most, int& out) {
    // Stops at a non-digit, at the end of s or after most digits, leaving pos on the next
    // character; out is reset first, so a false return leaves it 0. With most 2, "123" gives 12
    // and pos 2.
    size_t n = 0;
    out = 0;
    while (pos < s.size() && n < most && qmx::common::IsAsciiDigit(s[pos])) {
        out = out * 10 + (s[pos++] - '0');
        ++n;
    }
    return n > 0;
}

struct Day {
    int year, month, day;
};

// "DD/MM/YY" as the library writes it (one-digit day and month read too).
bool ReadDay(const char* text, Day& d) {
    // Day and month take one or two digits, the year exactly two, and nothing may follow. The day
    // is checked only against 1 to 31, not against its month.
    if (text == nullptr) return false;
    const std::string_view s(text);
    size_t pos = 0;
    int yy = 0;
    if (!Digits(s, pos, 2, d.day) || pos >= s.size() || s[pos++] != '/' ||
        !Digits(s, pos, 2, d.month) || pos >= s.size() || s[pos++] != '/')
        return false;
    const size_t start = pos;
    if (!Digits(s, pos, 2, yy) || pos != s.size() || pos - start != 2) return false;
    // Two-digit years pivot at 70: 69 gives 2069 and 70 gives 1970.
    d.year = yy < 70 ? 2000 + yy : 1900 + yy;
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
}

// Hours and minutes take one or two digits each, with nothing after; 24 hours or 60 minutes fail.
bool ReadTime(const char* text, int& hour, int& minute) {
    if (text == nullptr) return false;
    const std::string_view s(text);
    size_t pos = 0;
    const bool ok = Digits(s, pos, 2, hour) && pos < s.size() && s[pos++] == ':' &&
                    Digits(s, pos, 2, minute) && pos == s.size();
    return ok && hour < 24 && minute < 60;
}

// An ordering key, not a true minute count: every month counts as 31 days, so order is kept. Month
// 1 day 31 gives (y*372+30)*1440 and month 2 day 1 gives (y*372+31)*1440, one day later.
long long Minutes(const Day& d) {
    return ((static_cast<long long>(d.year) * 12 + d.month - 1) * 31 + d.day - 1) * 1440;
}

}  // namespace

namespace {

// "YYYY-MM-DD", as IsoWhen writes its day.
bool ReadIsoDay(std::string_view s, Day& d) {
    // The position checks after each Digits call refuse short fields, such as a three-digit year
    // or a one-digit month.
    size_t pos = 0;
    if (s.size() != 10 || !Digits(s, pos, 4, d.year) || pos != 4 || s[pos++] != '-' ||
        !Digits(s, pos, 2, d.month) || pos != 7 || s[pos++] != '-' || !Digits(s, pos, 2, d.day) ||
        pos != 10)
        return false;
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
}

}  // namespace

// Turns a --since or --until bound into the key StampMinutes gives records. Without a 'T', ISO is
// tried before DD/MM/YY, and lastMinute adds 1439, so an --until day includes its last minute.
bool WindowMinutes(const char* text, bool lastMinute, long long& minutes) {
    if (text == nullptr) return false;
    const std::string_view s(text);
    Day d{};
    const size_t t = s.find('T');
    if (t != std::string_view::npos) {
        // "YYYY-MM-DDTHH:MM": that minute, at either end.
        const std::string clock(s.substr(t + 1));
        int hour = 0, minute = 0;
        if (!ReadIsoDay(s.substr(0, t), d) || !ReadTime(clock.c_str(), hour, minute)) return false;
        minutes = Minutes(d) + hour * 60 + minute;
        return true;
    }
    if (!ReadIsoDay(s, d) && !ReadDay(text, d)) return false;
    // A day is the whole day.
    minutes = Minutes(d) + (lastMinute ? 24 * 60 - 1 : 0);
    return true;
}

// False when the record's date or time does not parse, leaving it to the caller what an unreadable
// record means.
bool StampMinutes(const char* date, const char* time, long long& minutes) {
    Day d{};
    int hour = 0, minute = 0;
    if (!ReadDay(date, d) || !ReadTime(time, hour, minute)) return false;
    minutes = Minutes(d) + hour * 60 + minute;
    return true;
}

// Rewrites DD/MM/YY and HH:MM as YYYY-MM-DDTHH:MM, which WindowMinutes reads back; empty when
// either part is unreadable.
std::string IsoWhen(const char* date, const char* time) {
    Day d{};
    int hour = 0, minute = 0;
    if (!ReadDay(date, d) || !ReadTime(time, hour, minute)) return {};
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", d.year, d.month, d.day, hour, minute);
    return text;
}

std::string ReleaseName(int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string VersionName(const HIST__FILE* file, const HIST__ITEM* item) {
    const char letter = StatusLetter(item->Status);
    std::string v = letter != ' ' ? std::string(1, letter) : std::string();
    return v + ReleaseName(file->Major, file->Minor) + "." + std::to_string(item->ServicePack) +
           "." + std::to_string(item->Number);
}

// A failed read goes to MasterError instead of coming back; a missing master with no release files
// gives an empty list.
std::vector<InstalledRelease> InstalledReleases(HIST__CB*& master, const char* product) {
    std::vector<InstalledRelease> releases;
    int rc = 0, err = 0;
    if (!ReadInstalledReleases(master, product, releases, rc, err)) MasterError(rc, err);
    return releases;
}

// Opens the master only while the caller's pointer is null, so one open master serves many calls
// and the caller closes it. The releases point at the master's records and Comment text, so they
// are usable only while it stays open.
bool ReadInstalledReleases(HIST__CB*& master, const char* product,
                           std::vector<InstalledRelease>& releases, int& rc, int& err) {
    if (master == nullptr) {
        errno = 0;
        rc = HistOpenMaster(&master);
        err = errno;
        if (rc != 0) {
            HistClose(master);  // what a failed read leaves behind
            master = nullptr;
            err = SystemError(rc, err);
            // No master file: nothing installed yet, unless release files
            // are there, whose master file has been lost.
            return err == ENOENT && !StoreHoldsReleaseFiles();
        }
    }
    HistFilterMaster(master, product, HIST_FILTER_CURRENT);
    HistRewind(master);
    HIST__ITEM* entry = nullptr;
    while (HistNextItem(master, &entry)) {
        if (entry->Comment == nullptr) continue;  // no product name, no file to read
        HIST__FILE file = {};
        file.Name = entry->Comment;
        // A master entry keeps the release's major in ServicePack and its minor in Number.
        file.Major = entry->ServicePack;
        file.Minor = entry->Number;
        releases.push_back({file, entry});
    }
    return true;
}

namespace {
bool IsVersionRecord(const HIST__ITEM* item) {
    return item->Type == HIST_TYPE_PR || item->Type == HIST_TYPE_SP || item->Type == HIST_TYPE_SS;
}
}  // namespace

// Walks cb three times under different filters and leaves it filtered to all records. The pointers
// returned belong to cb and last only while it stays open.
ReleaseState ReadReleaseState(HIST__CB* cb) {
    ReleaseState state;
    HIST__ITEM* item = nullptr;
    // The current version, as -y names it: the last product or pack record
    // of the current view, and the packs in force.
    HistFilter(cb, HIST_FILTER_CURRENT);
    HistRewind(cb);
    while (HistNextItem(cb, &item)) {
        if (!IsVersionRecord(item)) continue;
        // Later records replace earlier ones, so location is the last non-empty TargetLocation
        // among version records, not necessarily current's own.
        state.current = item;
        if (item->TargetLocation != nullptr && item->TargetLocation[0] != '\0')
            state.location = item->TargetLocation;
        if (item->Type != HIST_TYPE_PR && item->Installed) state.packs.push_back(item);
    }
    // The fixes installed, inside packs or on their own.
    HistFilter(cb, HIST_FILTER_FIXES);
    HistRewind(cb);
    while (HistNextItem(cb, &item)) {
        if (item->Type == HIST_TYPE_FX && item->Installed) state.fixes.push_back(item);
    }
    // The last record of the file is its last change.
    HistFilter(cb, HIST_FILTER_ALL);
    HistRewind(cb);
    while (HistNextItem(cb, &item)) state.last = item;
    return state;
}

// An unparsable reference is written as given, with null pack and number; a parsed one is rebuilt
// by HistFixRef, so one fix written in different forms comes out alike.
JsonObject& AddFix(JsonObject& object, const char* ref) {
    int v[4];
    if (!qmxhist::HistParseFixRef(ref, v))
        return object.Text("fix", ref).Raw("service_pack", "null").Raw("number", "null");
    return object.Text("fix", qmxhist::HistFixRef(v[0], v[1], v[2], v[3]))
        .Int("service_pack", v[2])
        .Int("number", v[3]);
}

std::string FixJson(const char* ref) {
    JsonObject object;
    return AddFix(object, ref).Take();
}

std::string FixJson(const HIST__FILE* file, const HIST__ITEM* item) {
    return FixJson(
        qmxhist::HistFixRef(file->Major, file->Minor, item->ServicePack, item->Number).c_str());
}

// Sets master's filter to all records of the product and puts Pos back, keeping a caller's
// position; the filter is not restored.
bool ProductRecorded(HIST__CB* master, const char* product) {
    if (master == nullptr) return false;
    HistFilterMaster(master, product, HIST_FILTER_ALL);
    const int pos = master->Pos;
    HistRewind(master);
    HIST__ITEM* entry = nullptr;
    const bool any = HistNextItem(master, &entry) != 0;
    master->Pos = pos;
    return any;
}

void NotRecordedNotice(const char* product) {
    Say("qmxhist: no release of %s is recorded\n", product);
}

// The release a history file's name stands for: "orvell-9.0".
bool ReleaseOfName(const std::string& name, std::string& product, int& major, int& minor) {
    // Splits at the last dash, so a product may contain dashes; a leading dash would leave the
    // product empty. The tail must be two decimals joined by one dot.
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash == 0) return false;
    const std::string_view release(name.c_str() + dash + 1);
    size_t pos = 0;
    if (!qmx::common::ParseDecimal(release, pos, major) || pos >= release.size() ||
        release[pos] != '.' || !qmx::common::ParseDecimal(release, ++pos, minor) ||
        pos != release.size())
        return false;
    product = name.substr(0, dash);
    // The name the library gives that release: the same bytes, or none of its files.
    HIST__FILE file = {const_cast<char*>(product.c_str()), major, minor};
    char expected[HIST_PATH_SIZE];
    return qmxhist::GetFileName(expected, sizeof expected, &file) == 0 && name == expected;
}

// A folder that cannot be opened or listed counts as holding no release files; the scan stops at
// the first accepted name whose product is not reserved.
bool StoreHoldsReleaseFiles() {
    const int dir = qmxhist::HistOpenHistoryFolder();
    if (dir < 0) return false;
    // On success fdopendir takes over dir and closedir closes it; only when fdopendir fails is dir
    // closed here.
    DIR* list = fdopendir(dir);
    if (list == nullptr) {
        close(dir);
        return false;
    }
    bool any = false;
    std::string product;
    int major = 0, minor = 0;
    while (const struct dirent* e = readdir(list)) {
        if (ReleaseOfName(e->d_name, product, major, minor) &&
            !qmxhist::HistReservedProduct(product.c_str())) {
            any = true;
            break;
        }
    }
    closedir(list);
    return any;
}

// A missing file is skipped silently; any other error is named and sets failed, which is never
// cleared here, so one flag can gather many releases.
bool OpenReportRelease(const HIST__FILE* file, HIST__CB** cb, bool* failed) {
    bool missing = false;
    const int rc = OpenRelease(file, cb, &missing);
    if (rc == 0) return true;
    if (!missing) {
        FileErrorLines(file, rc);
        *failed = true;
    }
    return false;
}

// *cb is null whenever rc is not 0, a partly opened block being closed here; missing means ENOENT
// behind the library's code.
int OpenRelease(const HIST__FILE* file, HIST__CB** cb, bool* missing) {
    *cb = nullptr;
    errno = 0;
    const int rc = HistOpen(cb, file, HIST_MODE_READ, 1);
    // errno is saved right after HistOpen, before SystemError or HistClose can change it.
    const int err = errno;
    *missing = rc != 0 && SystemError(rc, err) == ENOENT;
    if (rc != 0 && *cb != nullptr) {
        HistClose(*cb);
        *cb = nullptr;
    }
    errno = err;  // for the error lines that name the file
    return rc;
}

}  // namespace qmx::tool
