/*
 * Gives kQmxSetupRules as the rules this library follows in the shared setup code.
 */
#include "setup_common/setup_common.h"

namespace qmx::setup {
const LibraryRules& ThisLibrary() {
    return kQmxSetupRules;
}
}  // namespace qmx::setup
