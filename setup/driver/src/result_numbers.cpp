// The numbers of the QmxSetup exports' results, pinned once: setup scripts test them
// and the trace notes show them, so a renumbering fails the build.
#include "odbc.h"

namespace qmx::driver {

// OdbcResult
static_assert(kOdbcFailed == 0);
static_assert(kOdbcDone == 1);

}  // namespace qmx::driver
