// Reading an /api call's parameters: form decoding and the three names.
#include "platform/server/routes/call_params.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kelp/webapi.h"
#include "tests/support/case_name.h"

namespace {

// Checks the two steps from an /api call's text to its fields, each with its own table. ParseForm
// turns text into an ordered list of name and value pairs, and ReadCall picks api, version and
// method out of such a list or returns an error code. The ReadCall rows build their lists by hand,
// so a fault in the decoding cannot show up as a failure there.
struct FormCase {
  const char* name;
  std::string text;
  bool ok;
  // Compared only when ok is true; the failing rows leave it empty.
  kelp_webd::Params params;
};
void PrintTo(const FormCase& row, std::ostream* out) {
  *out << row.name;
}

// Pairs are split before they are decoded: in a=x+y%2Bz%26%3D the plus becomes a blank, and %2B,
// %26 and %3D become +, & and = inside the value, giving "x y+z&=". The AnyByte value needs its
// explicit length of 2, as a plain literal would end at the NUL.
const FormCase kFormCases[] = {
    {"ThreePairs",
     "api=A&version=1&method=list",
     true,
     {{"api", "A"}, {"version", "1"}, {"method", "list"}}},
    {"PlusAndPercent", "a=x+y%2Bz%26%3D", true, {{"a", "x y+z&="}}},
    {"AnyByte", "a=%00%ff", true, {{"a", std::string("\0\xff", 2)}}},
    {"NoValueAndEmptyPairs", "&a&&b=&", true, {{"a", ""}, {"b", ""}}},
    {"KeepsRepeats", "a=1&a=2", true, {{"a", "1"}, {"a", "2"}}},
    {"Empty", "", true, {}},
    {"BadHexDigit", "a=%zz", false, {}},
    {"TruncatedPercent", "a=%2", false, {}},
    {"BadName", "%g1=x", false, {}},
};

class FormTest : public testing::TestWithParam<FormCase> {};

TEST_P(FormTest, DecodesPairsInOrder) {
  const FormCase& c = GetParam();
  kelp_webd::Params params;
  EXPECT_EQ(kelp_webd::ParseForm(c.text, params), c.ok);
  // What a failed parse leaves in params is not pinned down here, so callers can't take a promise
  // about it from this test.
  if (c.ok) {
    EXPECT_EQ(params, c.params);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, FormTest, testing::ValuesIn(kFormCases), CaseName());

struct CallCase {
  const char* name;
  kelp_webd::Params params;
  // 0 means the call was read; otherwise it is the KELP code that ReadCall must return.
  int error;
  int32_t version;
};
void PrintTo(const CallCase& row, std::ostream* out) {
  *out << row.name;
}

// The version must fit int32_t: 2147483647 is read, 2147483648 is malformed. A repeated name
// counts as malformed even if it is none of the three, or empty, and it outranks a missing one:
// MethodTwiceWithoutVersion lacks a version yet gets the malformed code.
const CallCase kCallCases[] = {
    {"AllThree", {{"api", "A"}, {"version", "1"}, {"method", "m"}, {"_", "9"}}, 0, 1},
    {"Negative", {{"api", "A"}, {"version", "-2147483648"}, {"method", "m"}}, 0, INT32_MIN},
    {"Largest", {{"api", "A"}, {"version", "2147483647"}, {"method", "m"}}, 0, INT32_MAX},
    {"LeadingZeros", {{"api", "A"}, {"version", "007"}, {"method", "m"}}, 0, 7},
    {"NoApi", {{"version", "1"}, {"method", "m"}}, KELP::kErrorMissingParameter, 0},
    {"NoVersion", {{"api", "A"}, {"method", "m"}}, KELP::kErrorMissingParameter, 0},
    {"NoMethod", {{"api", "A"}, {"version", "1"}}, KELP::kErrorMissingParameter, 0},
    {"ApiTwice",
     {{"api", "A"}, {"api", "A"}, {"version", "1"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"OtherNameTwice",
     {{"api", "A"}, {"version", "1"}, {"method", "m"}, {"x", "1"}, {"x", "2"}},
     KELP::kErrorMalformedParameter,
     0},
    {"EmptyNameTwice",
     {{"", ""}, {"api", "A"}, {"version", "1"}, {"method", "m"}, {"", ""}},
     KELP::kErrorMalformedParameter,
     0},
    {"MethodTwiceWithoutVersion",
     {{"api", "A"}, {"method", "m"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionEmpty",
     {{"api", "A"}, {"version", ""}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionWord",
     {{"api", "A"}, {"version", "one"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionPlus",
     {{"api", "A"}, {"version", "+1"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionBlank",
     {{"api", "A"}, {"version", " 1"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionFraction",
     {{"api", "A"}, {"version", "1.0"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionOnlyMinus",
     {{"api", "A"}, {"version", "-"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionTooLarge",
     {{"api", "A"}, {"version", "2147483648"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionTooSmall",
     {{"api", "A"}, {"version", "-2147483649"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
    {"VersionHuge",
     {{"api", "A"}, {"version", "99999999999999999999999"}, {"method", "m"}},
     KELP::kErrorMalformedParameter,
     0},
};

class CallTest : public testing::TestWithParam<CallCase> {};

TEST_P(CallTest, ReadsTheThreeNamesOrTheirError) {
  const CallCase& c = GetParam();
  kelp_webd::Call call;
  EXPECT_EQ(kelp_webd::ReadCall(c.params, call), c.error);
  // The rows with error 0 all use api "A" and method "m", so these are fixed here; a new
  // successful row must keep them or bring fields of its own.
  if (c.error == 0) {
    EXPECT_EQ(call.api, "A");
    EXPECT_EQ(call.method, "m");
    EXPECT_EQ(call.version, c.version);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, CallTest, testing::ValuesIn(kCallCases), CaseName());

}  // namespace
