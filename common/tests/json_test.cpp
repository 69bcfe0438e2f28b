#include "common/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qmx::common::JsonDel;
using qmx::common::JsonObject;

TEST(JsonObject, EveryKindOfValueAndTheBuilderEmptyAfterEachTake) {
    char a[] = "a";
    char b[] = "b\"";
    char* list[] = {a, b, nullptr};
    JsonObject o;
    o.Text("s", "x").Text("null", nullptr).Text("str", std::string("y"));
    o.List("list", list).List("none", static_cast<char**>(nullptr));
    o.List("v", std::vector<std::string>{"c"}).Int("n", -7).Bool("t", true).Bool("f", false);
    o.Raw("obj", JsonObject().Int("k", 1).Take());
    EXPECT_EQ(o.Take(),
              "{\"s\":\"x\",\"null\":null,\"str\":\"y\",\"list\":[\"a\",\"b\\\"\"],\"none\":[],"
              "\"v\":[\"c\"],\"n\":-7,\"t\":true,\"f\":false,\"obj\":{\"k\":1}}");
    EXPECT_EQ(o.Take(), "{}");
    o.Text("a", "1").Int("b", 2);
    EXPECT_EQ(o.TakeMembers(), "\"a\":\"1\",\"b\":2");
    EXPECT_EQ(o.TakeMembers(), "");
}

// Members built apart join an object with one comma between, none for an
// empty set, whether they come first, after others or alone.
TEST(JsonObject, MembersBuiltApart) {
    const std::string members = JsonObject().Int("b", 2).Text("c", "3").TakeMembers();
    EXPECT_EQ(JsonObject().Text("a", "1").Members(members).Take(),
              "{\"a\":\"1\",\"b\":2,\"c\":\"3\"}");
    EXPECT_EQ(JsonObject().Members(members).Int("d", 4).Take(), "{\"b\":2,\"c\":\"3\",\"d\":4}");
    EXPECT_EQ(JsonObject().Text("a", "1").Members("").Take(), "{\"a\":\"1\"}");
    EXPECT_EQ(JsonObject().Members("").Take(), "{}");
}

// DEL is kept unless the output is read on a terminal; bytes that are not
// UTF-8 are escaped either way.
TEST(JsonObject, DelAsChosenAndOtherBytesEscaped) {
    EXPECT_EQ(JsonObject().Text("k", "\x7f\xff").Take(), "{\"k\":\"\x7f\\u00ff\"}");
    EXPECT_EQ(JsonObject(JsonDel::kEscaped).Text("k", "\x7f\xff").Take(),
              "{\"k\":\"\\u007f\\u00ff\"}");
}

}  // namespace
