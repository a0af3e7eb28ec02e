// The server's JSON writer: compact output, and strings that are valid UTF-8
// whatever bytes a name holds.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/json.h"

namespace {

// The bytes are a std::string so that a row can hold a NUL; such rows give the length, since a
// plain literal would end at the NUL.
struct StringCase {
  const char* name;
  std::string bytes;
  std::string json;  // the quoted string as written
};
void PrintTo(const StringCase& row, std::ostream* out) {
  *out << row.name;
}

// U+FFFD as written: EF BF BD.
const std::string R = "\xEF\xBF\xBD";

// In the invalid rows each byte that belongs to no valid sequence becomes one U+FFFD, not one for
// the whole broken sequence: the truncated e2 82 gives two, the surrogate ed a0 80 gives three. A
// valid byte after a broken lead is kept, so c3 41 gives U+FFFD and "A". DEL is escaped although
// JSON does not require it.
const StringCase kStringCases[] = {
    {"Ascii", "kworker/0:1", "\"kworker/0:1\""},
    {"Empty", "", "\"\""},
    {"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
    {"NamedControls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {"OtherControlsAndDel", std::string("\x01\x1b\x1f\x7f", 4), R"("\u0001\u001b\u001f\u007f")"},
    {"Nul", std::string("a\0b", 3), R"("a\u0000b")"},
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

// The expected text is compared byte for byte first; parsing then guards against a row whose own
// expectation is not valid JSON.
TEST_P(JsonStringTest, WritesValidUtf8KeepingEveryValidSequence) {
  const StringCase& c = GetParam();
  std::string out;
  kelp_call::AppendJsonString(out, c.bytes.data(), c.bytes.size());
  EXPECT_EQ(out, c.json);
  // And a JSON parser takes it back (a failure is added when it does not).
  parseJson(out);
}

// The rows run through both parameterised tests of this suite, the one that writes the raw bytes
// and the one that replaces invalid bytes beforehand.
INSTANTIATE_TEST_SUITE_P(Bytes, JsonStringTest, testing::ValuesIn(kStringCases), CaseName());

// Json::Value keeps members sorted by key, so the expected text is in that order and not in the
// order of assignment: "data" comes before "success", and "big" before "empty".
TEST(JsonWriter, WritesEveryTypeCompactlyWithMembersInOrder) {
  Json::Value value(Json::objectValue);
  value["success"] = true;
  value["data"]["process"].append(Json::Value(Json::objectValue));
  value["data"]["process"][0]["pid"] = 42;
  value["data"]["process"][0]["command"] = "\xc3\x41";
  value["data"]["process"][0]["cpu"] = -5;
  value["data"]["big"] = Json::Value(Json::UInt64{18446744073709551615u});
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 alone does
  // not fit a signed 64-bit literal.
  value["data"]["small"] = Json::Value(Json::Int64{-9223372036854775807 - 1});
  value["data"]["half"] = 0.5;
  value["data"]["none"] = Json::Value();
  value["data"]["empty"] = Json::Value(Json::arrayValue);
  value["data"]["no"] = false;
  // Member names need the same repair as values: k followed by ff must come out as k and U+FFFD.
  value[std::string("k\xff", 2)] = "v";
  EXPECT_EQ(kelp_call::ToJson(value),
            "{\"data\":{\"big\":18446744073709551615,\"empty\":[],\"half\":0.5,\"no\":false,"
            "\"none\":null,\"process\":[{\"command\":\"" +
                R + "A\",\"cpu\":-5,\"pid\":42}],\"small\":-9223372036854775808},\"k" + R +
                "\":\"v\",\"success\":true}");
}

TEST_P(JsonStringTest, DecodesAsItWritesForTheTable) {
  // The text between the quotes, its escapes aside, is the decoded name.
  const StringCase& c = GetParam();
  std::string quoted;
  // The replaced name goes through the writer, which must leave the U+FFFD already in it alone.
  // Both calls make a temporary that lives until the end of the statement, so the pointer stays
  // valid for the write, and the size matches since both start from the same bytes.
  kelp_call::AppendJsonString(quoted, kelp_call::ReplaceInvalidUtf8(c.bytes).data(),
                              kelp_call::ReplaceInvalidUtf8(c.bytes).size());
  EXPECT_EQ(quoted, c.json);
}

// An empty array or object stays as [] or {} on its member's line, even when indenting.
TEST(JsonWriter, IndentsOneMemberOrElementALine) {
  Json::Value value(Json::objectValue);
  value["list"].append(1);
  value["list"].append("\xc3\x41");
  value["none"] = Json::Value(Json::arrayValue);
  value["empty"] = Json::Value(Json::objectValue);
  EXPECT_EQ(kelp_call::ToJson(value, 2), "{\n  \"empty\": {},\n  \"list\": [\n    1,\n    \"" + R +
                                             "A\"\n  ],\n  \"none\": []\n}");
}

// The envelope as the writer writes an equal value, compact and indented.
TEST(JsonWriter, WritesTheEnvelopeAsItWritesTheSameValue) {
  Json::Value data(Json::objectValue);
  data["process"].append(Json::Value(Json::objectValue));
  data["process"][0]["command"] = "\xc3\x41";
  data["process"][0]["pid"] = 7;
  // The error field picks how the response is filled, and envelope is the value it must match.
  // With -1 neither setter is called, and the untouched response must read as kErrorUnknown.
  struct {
    const char* name;
    int error;  // 0: success with `data`; -1: nothing answered
    Json::Value envelope;
  } cases[] = {
      {"Success", 0, Json::Value(Json::objectValue)},
      {"Error", KELP::kErrorNoSuchMethod, Json::Value(Json::objectValue)},
      {"Unanswered", -1, Json::Value(Json::objectValue)},
  };
  cases[0].envelope["data"] = data;
  cases[0].envelope["success"] = true;
  cases[1].envelope["error"]["code"] = KELP::kErrorNoSuchMethod;
  cases[1].envelope["success"] = false;
  cases[2].envelope["error"]["code"] = KELP::kErrorUnknown;
  cases[2].envelope["success"] = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KELP::APIResponse response;
    if (c.error == 0) response.SetSuccess(data);
    if (c.error > 0) response.SetError(c.error);
    // Each response is written at three indents, so the envelope's layout must follow the general
    // writer's at any of these depths.
    for (const unsigned indent : {0U, 2U, 4U}) {
      EXPECT_EQ(kelp_call::EnvelopeJson(response, indent), kelp_call::ToJson(c.envelope, indent));
    }
  }
  // The loop compares two writers with each other; this literal also pins the actual text, with
  // code 103.
  KELP::APIResponse failure;
  failure.SetError(KELP::kErrorNoSuchMethod);
  EXPECT_EQ(kelp_call::EnvelopeJson(failure), "{\"error\":{\"code\":103},\"success\":false}");
}

// JSON has no notation for infinity or NaN, so printing them as numbers would make the whole
// document unreadable to a parser.
TEST(JsonWriter, WritesANonFiniteNumberAsNull) {
  Json::Value value(Json::arrayValue);
  value.append(std::numeric_limits<double>::infinity());
  value.append(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(kelp_call::ToJson(value), "[null,null]");
}

}  // namespace
