// One JSON object, built key by key.
#include "common/json.h"

#include <stdio.h>

namespace qmx::common {

void JsonObject::String(std::string_view s) {
    common::AppendJsonString(out_, s, del_);
}

void JsonObject::Key(const char* key) {
    // out_ holds just "{" until a member is written, so a size above 1 means a member is already
    // there and needs a comma before the next key.
    if (out_.size() > 1) out_ += ',';
    String(key);
    out_ += ':';
}

JsonObject& JsonObject::Text(const char* key, const char* value) {
    Key(key);
    // A null C string is written as JSON null, not as an empty string.
    if (value == nullptr) {
        out_ += "null";
    } else {
        String(value);
    }
    return *this;
}

JsonObject& JsonObject::Text(const char* key, const std::string& value) {
    Key(key);
    String(value);
    return *this;
}

JsonObject& JsonObject::List(const char* key, char** list) {
    std::vector<std::string> items;
    // A null list, or one whose first entry is null, gives []; entries are copied up to the first
    // null pointer, so {"a", "b\"", nullptr} gives ["a","b\""].
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i) items.emplace_back(list[i]);
    return List(key, items);
}

JsonObject& JsonObject::List(const char* key, const std::vector<std::string>& list) {
    Key(key);
    out_ += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out_ += ',';
        String(list[i]);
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

// The text goes in unquoted and unchecked, so it must already be one JSON value, such as another
// builder's Take().
JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
    Key(key);
    out_ += json;
    return *this;
}

JsonObject& JsonObject::Array(const char* key, const std::vector<std::string>& json) {
    Key(key);
    out_ += '[';
    for (size_t i = 0; i < json.size(); ++i) {
        if (i > 0) out_ += ',';
        // Each element is already JSON and is joined as it stands, unlike List, which quotes every
        // entry.
        out_ += json[i];
    }
    out_ += ']';
    return *this;
}

JsonObject& JsonObject::Members(const std::string& members) {
    // An empty set adds nothing, so no stray comma appears whether the members come first, after
    // others or alone.
    if (members.empty()) return *this;
    if (out_.size() > 1) out_ += ',';
    out_ += members;
    return *this;
}

std::string JsonObject::Take() {
    // Closing copies out_ and shrinks it back to "{", so the same builder starts a new object; an
    // empty builder gives "{}".
    std::string done = out_ + '}';
    out_.resize(1);  // "{" again, for the next object
    return done;
}

std::string JsonObject::TakeMembers() {
    // Drops the opening brace and gives only the members, for example "a":"1","b":2, or "" when
    // there are none; Members joins them into another object.
    std::string members = out_.substr(1);
    out_.resize(1);
    return members;
}

void JsonObject::Line() {
    std::string line = Take();
    line += '\n';
    // The output of fputs is not checked.
    fputs(line.c_str(), stdout);
}

}  // namespace qmx::common
