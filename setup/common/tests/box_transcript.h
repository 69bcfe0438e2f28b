// Reading what the user was shown from the UI transcript of a test machine.
#pragma once

#include <string>
#include <vector>

#include "testing/testing.h"

namespace qmx::testsupport {

using platform::testing::JsonField;

// What a box said: compared whole in these tests.
struct Box {
    std::string caption, text;
    bool operator==(const Box&) const = default;
};

inline std::vector<Box> Boxes(platform::testing::TempMachine& tm) {
    std::vector<Box> boxes;
    for (const auto& b : tm.Boxes()) boxes.push_back({b.caption, b.text});
    return boxes;
}

inline std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "[" << b.caption << "] " << b.text;
}

}  // namespace qmx::testsupport
