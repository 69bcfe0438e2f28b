// Where the host's ODBC installer library answers otherwise than the
// Windows one the setup libraries were written for.
#pragma once

#include <string>

namespace qmx::platform::detail {

// Function `name` of the loaded library `library` (a dlopen handle), as the
// Windows installer would answer: `function` itself, or a stand-in where the
// host's installer differs. Today one difference: Windows refuses to remove
// a driver it does not have (installer error 6, component not found) and
// finds the driver whatever the case of its name; the host's installer
// takes the first silently.
void* WindowsOdbcAnswers(void* library, const std::string& name, void* function);

}  // namespace qmx::platform::detail
