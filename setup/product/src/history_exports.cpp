// SetupAssist's own history export; the history and uninstaller exports both
// libraries have are written once, in setup_common.
#include <cstring>

#include "setup_common/history_bridge.h"

namespace qmx::product {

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
