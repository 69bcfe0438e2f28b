// The test program stands in for QmxSetup wherever code asks which library
// it is in (trace prefixes); tests pass the rules they exercise explicitly.
#include "setup_common/setup_common.h"

namespace qmx::setup {
const LibraryRules& ThisLibrary() {
    return kQmxSetupRules;
}
}  // namespace qmx::setup
