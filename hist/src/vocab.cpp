// Records and vocabulary: item types, version identifiers, error texts,
// releasing records, and the trace switch.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "hist_error_texts.h"
#include "hist_internal.h"

int qmxhist::HistDebug = 0;

const HIST_TYPE_TRANS TypeTrans[] = {
    {HIST_TYPE_PR, "PR"}, {HIST_TYPE_SP, "SP"}, {HIST_TYPE_SS, "SS"}, {HIST_TYPE_SE, "SE"},
    {HIST_TYPE_FX, "FX"}, {HIST_TYPE_CU, "CU"}, {0, nullptr},
};

void qmxhist::HistTrace(const char* Fmt, ...) {
    if (!HistDebug) return;
    // Tracing a failure must not change the errno that tells its reason.
    int err = errno;
    va_list ap;
    va_start(ap, Fmt);
    std::vprintf(Fmt, ap);
    va_end(ap);
    errno = err;
}

void HistSetDebug(int val) {
    HistDebug = val;
}

int HistTypeToEnum(const char* String) {
    if (String == nullptr) return -1;
    for (const HIST_TYPE_TRANS* t = TypeTrans; t->Name != nullptr; ++t) {
        if (qmx::common::IEquals(t->Name, String)) return t->Type;
    }
    return -1;
}

bool qmxhist::HistKnownType(int Type) {
    for (const HIST_TYPE_TRANS* t = TypeTrans; t->Name != nullptr; ++t) {
        if (t->Type == Type) return true;
    }
    return false;
}

const char* HistTypeToString(int Type, int Filter) {
    // Under a selection the service-pack group markers read as "SP".
    if (Filter && (Type == HIST_TYPE_SS || Type == HIST_TYPE_SE)) Type = HIST_TYPE_SP;
    for (const HIST_TYPE_TRANS* t = TypeTrans; t->Name != nullptr; ++t) {
        if (t->Type == Type) return t->Name;
    }
    return "Invalid Type";
}

int HistGetProduct(HIST__FILE* File, const char* Product, const char* Version, int* Status,
                   char** ItemVersion) {
    // An empty name would name the file "-9.0" and a master entry without
    // a product: it is no product either.
    if (Product == nullptr || Product[0] == '\0') return HIST_ERR_NO_PRODUCT;
    if (Version == nullptr) return HIST_ERR_NO_VERSION;
    if (File == nullptr) return HIST_ERR_NO_PRODUCT;
    File->Name = HistStrDup(Product);

    // The status letter is matched without case; the caller's string is never
    // changed (it may be a constant).
    int status = HIST_STATUS_NONE;
    switch (qmx::common::AsciiUpper(Version[0])) {
        case 'T':
            status = HIST_STATUS_T;
            break;
        case 'V':
            status = HIST_STATUS_V;
            break;
        case 'U':
            status = HIST_STATUS_U;
            break;
        case 'B':
            status = HIST_STATUS_B;
            break;
        default:
            break;
    }
    if (Status != nullptr) *Status = status;

    std::string_view v(Version);
    size_t pos = status != HIST_STATUS_NONE ? 1 : 0;
    int major = 0;
    int minor = 0;
    if (!qmx::common::ParseDecimal(v, pos, major)) return HIST_ERR_BAD_VERSION;
    File->Major = major;
    if (pos >= v.size() || v[pos] != '.') return HIST_ERR_BAD_VERSION;
    ++pos;
    if (!qmx::common::ParseDecimal(v, pos, minor)) return HIST_ERR_BAD_VERSION;
    File->Minor = minor;
    if (pos == v.size()) return HIST_OK;
    if (v[pos] != '.') return HIST_ERR_BAD_VERSION;
    if (ItemVersion != nullptr) *ItemVersion = const_cast<char*>(Version + pos + 1);
    return HIST_OK;
}

int HistGetItemVersion(const char* Version, int* Sp, int* Num) {
    int sp = 0;
    int num = 0;
    if (Num != nullptr) *Num = 0;
    if (Sp != nullptr) *Sp = 0;
    if (Version == nullptr) return HIST_ERR_ITEM_VERSION;
    std::string_view v(Version);
    size_t pos = 0;
    if (!qmx::common::ParseDecimal(v, pos, sp)) return 1;
    if (Sp != nullptr) *Sp = sp;
    if (pos >= v.size() || v[pos] != '.') return 1;
    ++pos;
    if (!qmx::common::ParseDecimal(v, pos, num)) return 1;
    if (Num != nullptr) *Num = num;
    // Trailing white space is allowed; any further word is not.
    while (pos < v.size() && qmx::common::IsAsciiSpace(v[pos])) ++pos;
    return pos == v.size() ? 0 : 1;
}

const char* HistErrToString(int Err) {
    return qmxhist::ErrorText(Err);
}

void HistErrToStringFlat(char* Buf, int Err) {
    if (Buf == nullptr) return;
    std::strcpy(Buf, HistErrToString(Err));
}

char* qmxhist::HistStrDup(const char* S) {
    if (S == nullptr) return nullptr;
    return HistStrDup(std::string_view(S));
}

char* qmxhist::HistStrDup(std::string_view S) {
    char* copy = static_cast<char*>(std::malloc(S.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, S.data(), S.size());
    copy[S.size()] = '\0';
    return copy;
}

void qmxhist::FreeArray(char** List) {
    if (List == nullptr) return;
    for (char** p = List; *p != nullptr; ++p) std::free(*p);
    std::free(List);
}

void HistFreeItem(HIST__ITEM* Item) {
    if (Item == nullptr) return;
    for (const HistField& f : kHistFields) {
        if (f.text != nullptr) std::free(Item->*f.text);
        if (f.list != nullptr) FreeArray(Item->*f.list);
    }
    std::free(Item);
}

char qmxhist::HistStatusLetter(int Status) {
    switch (Status) {
        case HIST_STATUS_T:
            return 'T';
        case HIST_STATUS_V:
            return 'V';
        case HIST_STATUS_U:
            return 'U';
        case HIST_STATUS_B:
            return 'B';
        default:
            return ' ';
    }
}

bool qmxhist::HistValueStorable(const char* S) {
    if (S == nullptr) return true;
    size_t n = std::strlen(S);
    // BEL ends a value; a line feed ends a record, and a record torn inside
    // a value holding one could not be told from a whole one; a carriage
    // return reads as the end of a line where line ends were converted.
    return n <= HIST_MAX_VALUE && std::strpbrk(S, "\a\n\r") == nullptr;
}

bool qmxhist::HistParseFixRef(const char* Ref, int (&Values)[4]) {
    if (Ref == nullptr) return false;
    const std::string_view ref(Ref);
    size_t pos = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (pos >= ref.size() || ref[pos] != '.') return false;
            ++pos;
        }
        if (!qmx::common::ParseDecimal(ref, pos, Values[k])) return false;
    }
    return true;
}

std::string qmxhist::HistFixRef(int Major, int Minor, int Sp, int Num) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%04d", Major, Minor, Sp, Num);
    return buf;
}
