// A scratch folder for one test or one test program: made fresh below
// $TMPDIR (/tmp when that is unset) and removed, with all it holds, when the
// object goes. It needs neither the test framework nor the machine, so the
// tests of every room and the test programs of their own share it
// (target qmx_test_scratch).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qmx::testing {

class ScratchDir {
  public:
    // `prefix` begins the folder's name; the rest is random.
    explicit ScratchDir(const std::string& prefix = "qmx-test") {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The folder; empty when it could not be made.
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace qmx::testing
