#include "odbc.h"
#include "setup_common/setup_common.h"
#include "setup_common/uninst_hook.h"

namespace qmx::setup {

const LibraryRules& ThisLibrary() {
    return kQmxSetupRules;
}

// The driver package's ODBC set-up is undone at uninstall time.
const UninstPackageSteps* ThisLibraryPackageSteps() {
    static const UninstPackageSteps steps = {"OrvSQL-ODBC", &driver::UndoODBC};
    return &steps;
}

}  // namespace qmx::setup
