// How SetupAssist's own code records history.
#pragma once

#include <string>

namespace qmx::product {

// Appends one record of the product Orvell through the library's own export
// (operation "I" or "U", the other fields empty but `comment`). A failure
// is shown in a box captioned `op` that names `shown` (the release or
// version the caller acts on) and the export's result; nothing else
// changes.
void RecordHistory(const char* op, const std::string& version, const char* type,
                   const char* operation, const std::string& user, const std::string& comment,
                   const std::string& shown);

}  // namespace qmx::product
