// --metrics: what is installed, in the text format of Prometheus, for the
// node exporter's textfile collector. That collector reads every *.prom file
// of its folder whenever it is scraped, so a file is written whole under a
// temporary name (not ending in .prom) and renamed into place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/durable.h"
#include "common/text.h"
#include "qmxhist_face.h"
#include "tool.h"

namespace qmx::tool {

namespace {

// A label value: backslash, double quote and line feed escaped as the
// format asks. The format is UTF-8 only, so a byte that is not part of
// well-formed UTF-8 becomes U+FFFD.
std::string LabelValue(const char* text) {
    std::string out;
    const std::string_view s(text != nullptr ? text : "");
    for (size_t i = 0; i < s.size();) {
        const size_t n = qmx::common::Utf8CharLength(s.substr(i));
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (n == 1 && (s[i] == '\\' || s[i] == '"')) {
            out += '\\';
            out += s[i];
        } else if (n == 1 && s[i] == '\n') {
            out += "\\n";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

struct Family {
    const char* name;
    const char* help;
    std::vector<std::string> samples;
};

// The local time of a record as seconds since the epoch; false when its
// date or time does not read.
bool RecordSeconds(const HIST__ITEM* item, long long& seconds) {
    const std::string iso = IsoWhen(item->Date, item->Time);
    struct tm tm = {};
    if (iso.empty() || sscanf(iso.c_str(), "%d-%d-%dT%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                              &tm.tm_hour, &tm.tm_min) != 5)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    seconds = static_cast<long long>(t);
    return true;
}

std::string Render(const StoreSurvey& survey, int check) {
    Family info{"qmxhist_release_info",
                "Installed product release: its current version and status letter.",
                {}};
    Family fixes{"qmxhist_fix_installed", "Fix installed in a product release.", {}};
    long long last = -1;
    std::vector<std::string> seen;  // product and release, told once whatever the case
    for (const SurveyedRelease& r : survey.releases) {
        const HIST__FILE& file = r.release.file;
        const std::string product = LabelValue(qmx::common::ToLower(file.Name).c_str());
        const std::string release = ReleaseName(file.Major, file.Minor);
        const std::string key = product + " " + release;
        bool known = false;
        for (const std::string& k : seen) known = known || k == key;
        if (known) continue;
        seen.push_back(key);
        const std::string labels = "product=\"" + product + "\",release=\"" + release + "\"";
        const HIST__ITEM* current = r.state.current;
        const char letter = current != nullptr ? StatusLetter(current->Status) : ' ';
        const std::string version = current != nullptr ? VersionName(&file, current) : "";
        info.samples.push_back(labels + ",version=\"" + LabelValue(version.c_str()) +
                               "\",status=\"" + (letter != ' ' ? std::string(1, letter) : "") +
                               "\"} 1");
        for (const HIST__ITEM* fix : r.state.fixes) {
            fixes.samples.push_back(
                labels + ",fix=\"" +
                qmxhist::HistFixRef(file.Major, file.Minor, fix->ServicePack, fix->Number) +
                "\"} 1");
        }
        long long seconds = 0;
        if (r.state.last != nullptr && RecordSeconds(r.state.last, seconds) && seconds > last)
            last = seconds;
    }
    // The master's last record counts too: a release removed is a change.
    if (survey.master != nullptr) {
        HistFilterMaster(survey.master, nullptr, HIST_FILTER_ALL);
        HistRewind(survey.master);
        HIST__ITEM* item = nullptr;
        const HIST__ITEM* lastEntry = nullptr;
        while (HistNextItem(survey.master, &item)) lastEntry = item;
        long long seconds = 0;
        if (lastEntry != nullptr && RecordSeconds(lastEntry, seconds) && seconds > last)
            last = seconds;
    }

    Family sound{"qmxhist_store_sound",
                 "1 when the history store is sound (qmxhist --check finds nothing), else 0.",
                 {std::string(" ") + (check == kExitOk && survey.errors.empty() ? "1" : "0")}};
    Family changed{"qmxhist_last_change_timestamp_seconds",
                   "Time of the store's latest record, in seconds since the epoch.",
                   {}};
    if (last >= 0) changed.samples.push_back(std::string(" ") + std::to_string(last));

    std::string out;
    for (const Family* f : {&info, &fixes, &sound, &changed}) {
        if (f->samples.empty()) continue;
        out += std::string("# HELP ") + f->name + " " + f->help + "\n";
        out += std::string("# TYPE ") + f->name + " gauge\n";
        for (const std::string& sample : f->samples) {
            out += f->name;
            out += sample[0] == ' ' ? sample : "{" + sample;
            out += '\n';
        }
    }
    return out;
}

// Puts the text in place of the file at `path`, whole; a temporary name
// ends in letters or digits, never in .prom. Readable by the exporter's own
// user, whatever the umask.
void WriteWhole(const char* path, const std::string& text) {
    if (int err = common::ReplaceFile(path, text, 0644, true)) {
        ErrExitAt(path, err, nullptr, nullptr, "Write of %s failed %d", path, err);
    }
}

}  // namespace

int DoMetrics(const Options& options) {
    StoreSurvey survey;
    SurveyStore(nullptr, survey);
    const int check = survey.present ? CheckStoreQuietly() : kExitOk;
    const std::string text = Render(survey, check);
    if (options.MetricsFile != nullptr) {
        WriteWhole(options.MetricsFile, text);
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
    }
    // The file says what could not be read (qmxhist_store_sound 0); the run
    // still fails, so that a timer or cron job shows it.
    SayUnreadable(survey);
    return survey.errors.empty() ? kExitOk : kExitError;
}

}  // namespace qmx::tool
