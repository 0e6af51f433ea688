/*
 * Checks CJSonReader's typed getters, each of which reads one member of a parsed jsoncpp object
 * into an out-parameter. A getter returns true only when the object has the member with the
 * requested kind and range. Otherwise it returns false and leaves the out-parameter as it was. The
 * inputs are built by parse with jsoncpp's CharReaderBuilder.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/jsonreader.h"

namespace {
// A syntax error fails through EXPECT with the reader's message, and the test then continues with
// the value as the reader left it.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err;
    return v;
}
}  // namespace

TEST(JsonReader, TypedGettersAcceptTheirKindOnly)
{
    // u holds 2^64-1, which fits an unsigned 64-bit value but no int.
    const Json::Value obj = parse(R"({"s":"x","i":5,"si":"5","h":"0x1F","b":true,"u":18446744073709551615,"n":null})");
    std::string s = "keep";
    int i = -7;
    unsigned long u = 3;
    bool b = false;

    EXPECT_TRUE(CJSonReader::GetObjectString(obj, "s", s));
    EXPECT_EQ("x", s);
    EXPECT_FALSE(CJSonReader::GetObjectString(obj, "i", s));
    EXPECT_EQ("x", s);

    EXPECT_TRUE(CJSonReader::GetObjectInt(obj, "i", i));
    EXPECT_EQ(5, i);
    i = -7;
    EXPECT_FALSE(CJSonReader::GetObjectInt(obj, "si", i));  // the string "5" is no int
    EXPECT_EQ(-7, i);
    EXPECT_FALSE(CJSonReader::GetObjectInt(obj, "u", i));   // beyond int

    EXPECT_TRUE(CJSonReader::GetObjectLong(obj, "u", u));
    EXPECT_EQ(18446744073709551615ul, u);

    EXPECT_TRUE(CJSonReader::GetObjectBool(obj, "b", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(CJSonReader::GetObjectBool(obj, "i", b));

    u = 3;
    EXPECT_FALSE(CJSonReader::GetObjectLong(obj, "n", u));  // null counts as missing
    EXPECT_FALSE(CJSonReader::GetObjectLong(obj, "missing", u));
    EXPECT_EQ(3ul, u);
    EXPECT_FALSE(obj.isMember("missing"));
}

// On an array or a plain number, the getter returns false and leaves the out value at 9.
TEST(JsonReader, NonObjectGivesFalse)
{
    const Json::Value arr = parse("[1,2]");
    int i = 9;
    EXPECT_FALSE(CJSonReader::GetObjectInt(arr, "0", i));
    EXPECT_FALSE(CJSonReader::GetObjectInt(Json::Value(3), "x", i));
    EXPECT_EQ(9, i);
}

// GetObjectHex reads a string member: it skips leading spaces, takes an optional 0x prefix and
// reads hex digits up to the first other character, so "1000zz" gives 0x1000. Text without digits,
// a value over 64 bits and a JSON number are all refused.
TEST(JsonReader, HexTextTable)
{
    struct Case {
        const char* json;
        bool ok;
        unsigned long value;
    } cases[] = {
        {R"({"k":"0x1F"})", true, 0x1F},
        {R"({"k":"  ff"})", true, 0xFF},
        {R"({"k":"1000zz"})", true, 0x1000},  // stops at the first non-digit
        {R"({"k":"zz"})", false, 42},         // no digits: refused, not thrown
        {R"({"k":""})", false, 42},
        {R"({"k":"1FFFFFFFFFFFFFFFF"})", false, 42},  // beyond 64 bits
        {R"({"k":31})", false, 42},
    };
    for (const auto& c : cases) {
        // v is reset to 42 for every row, so a refused row can be seen to leave it unchanged.
        unsigned long v = 42;
        EXPECT_EQ(c.ok, CJSonReader::GetObjectHex(parse(c.json), "k", v)) << c.json;
        EXPECT_EQ(c.value, v) << c.json;
    }
}
