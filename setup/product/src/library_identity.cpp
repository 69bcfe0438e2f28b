/*
 * Identifies this library to the shared setup code: its rules, and no uninstall package steps.
 */
#include "setup_common/setup_common.h"
#include "setup_common/uninst_hook.h"

namespace qmx::setup {

const LibraryRules& ThisLibrary() {
    return kSetupAssistRules;
}

const UninstPackageSteps* ThisLibraryPackageSteps() {
    return nullptr;
}

}  // namespace qmx::setup
