// Splitting a text into the parts between one separator character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qmx::common {

// The parts of `text` between `separator`s, as a tokenizer splits it: runs
// of separators count as one and separators at either end are passed over,
// so no part is empty.
inline std::vector<std::string> SplitAtRuns(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(separator, pos);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        pos = end;
    }
    return parts;
}

}  // namespace qmx::common
