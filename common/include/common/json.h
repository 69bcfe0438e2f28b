// One JSON object, built key by key. Values are bytes as the caller has
// them: valid UTF-8 passes through, anything else is escaped, so every
// object is valid JSON whatever the values hold.
#pragma once

#include <string>
#include <vector>

#include "common/text.h"

namespace qmx::common {

class JsonObject {
  public:
    // What to do with DEL in strings: output read on a terminal escapes it.
    explicit JsonObject(common::JsonDel del = common::JsonDel::kAsIs) : del_(del) {}

    JsonObject& Text(const char* key, const char* value);  // null when absent
    JsonObject& Text(const char* key, const std::string& value);
    JsonObject& List(const char* key, char** list);  // [] when absent
    JsonObject& List(const char* key, const std::vector<std::string>& list);
    JsonObject& Int(const char* key, long long value);
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Raw(const char* key, const std::string& json);  // an object built apart
    // An array of values built apart (objects taken from other builders).
    JsonObject& Array(const char* key, const std::vector<std::string>& json);
    // Members built apart (TakeMembers of another builder), added as they are.
    JsonObject& Members(const std::string& members);
    // The object, and the builder empty again for the next one.
    std::string Take();
    // The members alone, without the braces, for an object that another
    // writer opens and closes; the builder is empty again.
    std::string TakeMembers();
    // Prints the object and a newline on stdout.
    void Line();

  private:
    void Key(const char* key);
    void String(std::string_view s);
    common::JsonDel del_;
    std::string out_ = "{";
};

}  // namespace qmx::common
