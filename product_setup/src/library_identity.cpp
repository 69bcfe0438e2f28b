/*
 * Binds ThisLibrary(), which the shared setup code consults for its prefixes and rules, to
 * kSetupAssistRules.
 */
#include "setup_common/setup_common.h"

namespace qmx::setup {
const LibraryRules& ThisLibrary() {
    return kSetupAssistRules;
}
}  // namespace qmx::setup
