// What only tests do with the simulated machine: put in one of their own,
// and reach the one behind platform::machine().
#pragma once

#include <memory>

#include "machine/machine.h"

namespace qmx::platform {

// The machine platform::machine() answers (made from $QMX_MACHINE on first use).
SimulatedMachine& CurrentMachine();
// Makes `m` current and answers the previous one (null: recreate lazily).
std::unique_ptr<SimulatedMachine> InstallMachine(std::unique_ptr<SimulatedMachine> m);

}  // namespace qmx::platform
