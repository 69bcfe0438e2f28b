// SetupAssist's own history export, and the one way its code writes a
// record; the history and uninstaller exports both libraries have are
// written once, in setup_common.
#include <cstring>

#include "history.h"
#include "product.h"
#include "setup_common/history_bridge.h"

namespace qmx::product {

void RecordHistory(const char* op, const std::string& version, const char* type,
                   const char* operation, const std::string& user, const std::string& comment,
                   const std::string& shown) {
    const int rc = WriteToQMXHistoryFile("Orvell", version.c_str(), type, operation, user.c_str(),
                                         "", "", "", "", "", comment.c_str(), "", "", "");
    if (rc != 0)
        ErrorBox(
            Format("Bad call to \"WriteToQMXHistoryFile\" for %s returned %d", shown.c_str(), rc),
            op);
}

// The texts come from the table the history library itself uses, compiled
// in, so decoding never loads the history library.
QMX_EXPORT int QMX_API DecodeHistoryError(char* lpszBuffer, int nError) try {
    setup::ModuleStateGuard guard;
    if (lpszBuffer != nullptr) {
        const char* text = setup::HistoryErrorText(nError);
        std::memcpy(lpszBuffer, text, std::strlen(text) + 1);
    }
    return 0;
} catch (...) {
    return setup::ExportFailed("DecodeHistoryError", 0, /*showBox=*/false);
}

}  // namespace qmx::product
