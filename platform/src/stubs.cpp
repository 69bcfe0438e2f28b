// Temporary: definitions that let the setup libraries link while the
// services are being written.
#include <cstdlib>

#include "platform/machine.h"

namespace qmx::platform {
void System::Trace(const std::string&) {}
Machine& machine() { std::abort(); }
int UserInterface::MessageBox(const Dialog*, const std::string&, const std::string&, Dword) {
    return kIdOk;
}
std::string UserInterface::SetCurrentModule(const std::string& m) {
    std::string old = module_;
    module_ = m;
    return old;
}
}  // namespace qmx::platform
