// A name's bytes as each writer of a name puts them: the JSON writer, the
// metrics labels and the terminal. One walk decides which bytes are text,
// so each row shows the same decoding three times, under three escapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "json_writer.h"
#include "platform/server/routes/metrics.h"
#include "terminal_text.h"
#include "tests/support/case_name.h"
#include "utf8.h"

namespace {

// Runs each row's bytes through the UTF-8 walk itself and then through the three writers, and
// compares each result with the row. walk records what WalkUtf8 reports and also checks that the
// reports cover the input in order. When a row fails, a wrong walk points to the shared decoding,
// and a right walk with a wrong text points to one writer's escaping.
struct NameCase {
  const char* name;
  // Rows with a zero byte need the constructor that takes a length, since a plain literal would
  // stop at it.
  std::string bytes;
  // The walk: "U+XXXX" per sequence, "!XX" per byte that begins none.
  const char* walk;
  std::string json;      // between the quotes
  std::string label;     // between the quotes
  std::string terminal;  // as printed
};
void PrintTo(const NameCase& row, std::ostream* out) {
  *out << row.name;
}

// U+FFFD as written: EF BF BD.
const std::string R = "\xEF\xBF\xBD";

// The overlong rows would all decode to U+002F if accepted, Surrogate to U+D800 and AboveLargest
// to U+110000. In TruncatedBeforeValid, F0 and 9F are each refused because C3 cannot continue
// them, and decoding resumes at C3 to give U+00E9.
const NameCase kNameCases[] = {
    {"Plain", "ab", "U+0061 U+0062", "ab", "ab", "ab"},
    {"QuoteAndBackslash", "\"\\", "U+0022 U+005C", R"(\"\\)", R"(\"\\)", R"("\\)"},
    {"Nul", std::string("a\0b", 3), "U+0061 U+0000 U+0062", R"(a\u0000b)", std::string("a\0b", 3),
     R"(a\x00b)"},
    {"Controls", "\n\t\x1b\x7f", "U+000A U+0009 U+001B U+007F", R"(\n\t\u001b\u007f)",
     "\\n\t\x1b\x7f", R"(\n\t\x1b\x7f)"},
    {"C1Control", "\xc2\x9b", "U+009B", "\xc2\x9b", "\xc2\x9b", R"(\xc2\x9b)"},
    {"ValidTwoThreeFour", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "U+00E9 U+20AC U+1F600",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    {"EdgesOfTheRanges", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "U+D7FF U+E000 U+10FFFF",
     "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf",
     "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
    {"ReplacementCharItself", R, "U+FFFD", R, R, R},
    {"StrayContinuation", "\x80x", "!80 U+0078", R + "x", R + "x", R"(\x80x)"},
    {"LeadThenAscii", "\xc3\x41", "!C3 U+0041", R + "A", R + "A", R"(\xc3A)"},
    {"TruncatedAtEnd", "\xe2\x82", "!E2 !82", R + R, R + R, R"(\xe2\x82)"},
    {"TruncatedBeforeValid", "\xf0\x9f\xc3\xa9", "!F0 !9F U+00E9", R + R + "\xc3\xa9",
     R + R + "\xc3\xa9", "\\xf0\\x9f\xc3\xa9"},
    {"OverlongTwo", "\xc0\xaf", "!C0 !AF", R + R, R + R, R"(\xc0\xaf)"},
    {"OverlongThree", "\xe0\x80\xaf", "!E0 !80 !AF", R + R + R, R + R + R, R"(\xe0\x80\xaf)"},
    {"OverlongFour", "\xf0\x80\x80\xaf", "!F0 !80 !80 !AF", R + R + R + R, R + R + R + R,
     R"(\xf0\x80\x80\xaf)"},
    {"Surrogate", "\xed\xa0\x80", "!ED !A0 !80", R + R + R, R + R + R, R"(\xed\xa0\x80)"},
    {"AboveLargest", "\xf4\x90\x80\x80", "!F4 !90 !80 !80", R + R + R + R, R + R + R + R,
     R"(\xf4\x90\x80\x80)"},
    {"NeverALead", "\xf5\x80\xfe\xff", "!F5 !80 !FE !FF", R + R + R + R, R + R + R + R,
     R"(\xf5\x80\xfe\xff)"},
};

std::string walk(const std::string& bytes) {
  std::string out;
  const auto append = [&out](const char* format, unsigned value) {
    // Room for the longest item, "U+10FFFF", which takes 9 characters with its ending zero.
    char item[16];
    std::snprintf(item, sizeof item, format, value);
    if (!out.empty()) out += ' ';
    out += item;
  };
  // The offset of the first byte not yet reported.
  std::size_t covered = 0;
  kelp_text::WalkUtf8(
      bytes.data(), bytes.size(),
      [&](std::size_t at, std::size_t length, char32_t codePoint) {
        // Fails on a gap or an overlap, as each report must begin where the last one ended.
        EXPECT_EQ(at, covered);
        covered = at + length;
        append("U+%04X", static_cast<unsigned>(codePoint));
      },
      [&](std::size_t at) {
        EXPECT_EQ(at, covered);
        // A refused byte moves on by one only: E2 82 gives two reports, at 0 and at 1.
        covered = at + 1;
        // Without the cast a signed char would be sign-extended, and 80 would print as FFFFFF80.
        append("!%02X", static_cast<unsigned char>(bytes[at]));
      });
  // Catches a tail that was never reported, which the checks inside the callbacks cannot notice.
  EXPECT_EQ(covered, bytes.size());
  return out;
}

class NameTextTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameTextTest, EveryWriterDecodesTheBytesAlike) {
  const NameCase& c = GetParam();
  EXPECT_EQ(walk(c.bytes), c.walk);

  std::string json;
  kelp_call::AppendJsonString(json, c.bytes.data(), c.bytes.size());
  // The JSON writer adds the surrounding quotes itself, while the label writer below does not.
  EXPECT_EQ(json, "\"" + c.json + "\"");
  std::string label;
  kelp_webd::AppendLabelValue(label, c.bytes.data(), c.bytes.size());
  EXPECT_EQ(label, c.label);
  EXPECT_EQ(kelp_text::EscapeForTerminal(c.bytes), c.terminal);
}

INSTANTIATE_TEST_SUITE_P(Bytes, NameTextTest, testing::ValuesIn(kNameCases), CaseName());

}  // namespace
