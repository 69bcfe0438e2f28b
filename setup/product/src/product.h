// What every SetupAssist source uses from the installer support and the text
// helpers, named once for the whole library. Platform types are written
// `platform::X` inside the namespace.
#pragma once

#include "common/text.h"
#include "setup_common/setup_common.h"

namespace qmx::product {

using common::IEquals;
using common::IsAsciiLetter;
using common::OrEmpty;
using common::ToLower;
using setup::ErrorBox;
using setup::ExportFailed;
using setup::FailWithBox;
using setup::FailWithSystemTextBox;
using setup::Format;
using setup::ModuleStateGuard;
using setup::OperationTrace;
using setup::RegistryReadable;
using setup::SystemTextErrorBox;
using setup::ThisLibrary;
using setup::Trace;
using setup::TraceF;

}  // namespace qmx::product
