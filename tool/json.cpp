// JSON output of the qmxhist tool (--json, --facts). Store values are bytes
// as the installer wrote them: valid UTF-8 passes through, anything else is
// escaped, so every line is valid JSON whatever the store holds.
#include <stdio.h>

#include "common/text.h"
#include "tool.h"

namespace qmx::tool {

namespace {

// The tool's output has always carried DEL as it is.
void JsonString(std::string& out, std::string_view s) {
    qmx::text::AppendJsonString(out, s, qmx::text::JsonDel::kAsIs);
}

}  // namespace

void JsonObject::Key(const char* key) {
    if (out_.size() > 1) out_ += ',';
    JsonString(out_, key);
    out_ += ':';
}

JsonObject& JsonObject::Text(const char* key, const char* value) {
    Key(key);
    if (value == nullptr) {
        out_ += "null";
    } else {
        JsonString(out_, value);
    }
    return *this;
}

JsonObject& JsonObject::List(const char* key, char** list) {
    std::vector<std::string> items;
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i) items.emplace_back(list[i]);
    return List(key, items);
}

JsonObject& JsonObject::List(const char* key, const std::vector<std::string>& list) {
    Key(key);
    out_ += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out_ += ',';
        JsonString(out_, list[i]);
    }
    out_ += ']';
    return *this;
}

JsonObject& JsonObject::Int(const char* key, long long value) {
    Key(key);
    out_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
    Key(key);
    out_ += json;
    return *this;
}

std::string JsonObject::Take() {
    std::string done = out_ + '}';
    out_.resize(1);  // "{" again, for the next object
    return done;
}

void JsonObject::Line() {
    std::string line = Take();
    line += '\n';
    fputs(line.c_str(), stdout);
}

}  // namespace qmx::tool
