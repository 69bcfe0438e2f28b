// Small helpers shared by the machine's sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/durable.h"
#include "common/host_file.h"
#include "common/json.h"
#include "common/text.h"

namespace qmx::platform::detail {

// The shared ASCII helpers under the names the machine's sources use.
using common::AppendHostLine;
using common::IEquals;
using common::ILess;
using common::IsControlCharacter;
using common::OpenRegularForRead;
using common::OpenRegularForWrite;
using common::ReadAll;
using common::ReadHostFile;
using common::Split;
using common::ToLower;
using common::Trim;
using common::TrimView;
using common::Utf8CharLength;
using common::WriteAll;
using common::WriteHostFileAtomic;

// ---- ini files (machine.ini and profile files) ----

// A line of machine.ini without its comment, trimmed: a ';' at the start or
// after a blank starts a comment, so PATH values keep their separators.
std::string MachineIniLine(std::string_view raw);
// The section a "[name]" line of machine.ini opens, trimmed and lower-cased;
// false when the line is not one.
bool MachineIniSection(std::string_view line, std::string* name);
// "key = value" of an ini line, each trimmed; false without a '='.
bool SplitIniEntry(std::string_view line, std::string* key, std::string* value);

// Windows error code for an errno value.
unsigned ErrnoToWin(int err);

}  // namespace qmx::platform::detail

namespace qmx::platform {
// A builder for an event's fields. DEL is escaped too: the events log is
// read on terminals.
common::JsonObject EventFields();
// Appends {"event":...,fields} to <folder>/events.log (nothing without a folder).
void RecordMachineEvent(const std::string& folder, const std::string& event,
                        const std::string& fields);
}  // namespace qmx::platform
