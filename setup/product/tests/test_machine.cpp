// Where this program's fixtures and the history library it loads are, for
// the throw-away machine of its tests.
#include "testing/test_machine.h"

namespace qmx::testing {
std::string FixturesFolder() {
    return SA_FIXTURES_DIR;
}
std::string HistoryLibrary() {
    return SA_QMXHIST_SO;
}
}  // namespace qmx::testing
