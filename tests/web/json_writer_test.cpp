// The server's JSON writer: compact output, and strings that are valid UTF-8
// whatever bytes a name holds.
#include "json_writer.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <string>

#include "tests/support/case_name.h"

namespace {

struct StringCase {
  const char* name;
  std::string bytes;
  std::string json;  // the quoted string as written
};

// U+FFFD as written: EF BF BD.
const std::string R = "\xEF\xBF\xBD";

const StringCase kStringCases[] = {
    {"Ascii", "kworker/0:1", "\"kworker/0:1\""},
    {"Empty", "", "\"\""},
    {"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"NamedControls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    {"OtherControlsAndDel", std::string("\x01\x1b\x1f\x7f", 4), "\"\\u0001\\u001b\\u001f\\u007f\""},
    {"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
    {"Markup", "<img src=x onerror=alert(1)>", "\"<img src=x onerror=alert(1)>\""},
    {"ValidTwoThreeFour", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    {"LargestCodePoint", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    {"LeadThenAscii", "\xc3\x41", "\"" + R + "A\""},
    {"LoneContinuation", "\x80x", "\"" + R + "x\""},
    {"TruncatedAtEnd", "ab\xe2\x82", "\"ab" + R + R + "\""},
    {"OverlongTwo", "\xc0\xaf", "\"" + R + R + "\""},
    {"OverlongThree", "\xe0\x80\xaf", "\"" + R + R + R + "\""},
    {"OverlongFour", "\xf0\x80\x80\xaf", "\"" + R + R + R + R + "\""},
    {"Surrogate", "\xed\xa0\x80", "\"" + R + R + R + "\""},
    {"AboveLargest", "\xf4\x90\x80\x80", "\"" + R + R + R + R + "\""},
    {"NeverValidBytes", "\xfe\xff", "\"" + R + R + "\""},
    {"ReplacementCharItself", R, "\"" + R + "\""},
};

class JsonStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, WritesValidUtf8KeepingEveryValidSequence) {
  const StringCase& c = GetParam();
  std::string out;
  kelp_webd::AppendJsonString(out, c.bytes.data(), c.bytes.size());
  EXPECT_EQ(out, c.json);
  // And a strict parser takes it back.
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  EXPECT_TRUE(reader->parse(out.data(), out.data() + out.size(), &parsed, &errors)) << errors;
}

INSTANTIATE_TEST_SUITE_P(Bytes, JsonStringTest, testing::ValuesIn(kStringCases), CaseName());

TEST(JsonWriter, WritesEveryTypeCompactlyWithMembersInOrder) {
  Json::Value value(Json::objectValue);
  value["success"] = true;
  value["data"]["process"].append(Json::Value(Json::objectValue));
  value["data"]["process"][0]["pid"] = 42;
  value["data"]["process"][0]["command"] = "\xc3\x41";
  value["data"]["process"][0]["cpu"] = -5;
  value["data"]["big"] = Json::Value(Json::UInt64{18446744073709551615u});
  value["data"]["small"] = Json::Value(Json::Int64{-9223372036854775807 - 1});
  value["data"]["half"] = 0.5;
  value["data"]["none"] = Json::Value();
  value["data"]["empty"] = Json::Value(Json::arrayValue);
  value["data"]["no"] = false;
  value[std::string("k\xff", 2)] = "v";
  EXPECT_EQ(kelp_webd::ToJson(value),
            "{\"data\":{\"big\":18446744073709551615,\"empty\":[],\"half\":0.5,\"no\":false,"
            "\"none\":null,\"process\":[{\"command\":\"" +
                R + "A\",\"cpu\":-5,\"pid\":42}],\"small\":-9223372036854775808},\"k" + R +
                "\":\"v\",\"success\":true}");
}

TEST(JsonWriter, WritesANonFiniteNumberAsNull) {
  Json::Value value(Json::arrayValue);
  value.append(std::numeric_limits<double>::infinity());
  value.append(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(kelp_webd::ToJson(value), "[null,null]");
}

}  // namespace
