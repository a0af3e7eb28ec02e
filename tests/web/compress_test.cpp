// The server's gzip: which Accept-Encoding values admit it, and output that
// zlib inflates back to the input.
#include "platform/server/routes/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "tests/web/web_fixture.h"

namespace {

// Checks the decision to compress apart from the compression. AcceptsGzip is run over a table of
// Accept-Encoding values, while Gzip is run over generated inputs whose output is inflated and
// compared with the original. The inputs range from empty to highly repetitive and nearly random,
// and two further tests pin down the gain on a list and the refusal of a bad level.
struct AcceptCase {
  const char* name;
  const char* field;
  bool gzip;
};
void PrintTo(const AcceptCase& row, std::ostream* out) {
  *out << row.name;
}

// A weight runs from 0 to 1 with at most three decimals; 0 refuses the coding, and a malformed
// weight such as q=2 does not admit it. A star speaks for gzip only where gzip is not named: "*,
// gzip;q=0" refuses it and "gzip, *;q=0" admits it.
const AcceptCase kAcceptCases[] = {
    {"Browser", "gzip, deflate, br", true},
    {"GzipAlone", "gzip", true},
    {"AnyCase", "GZip", true},
    {"Alias", "x-gzip", true},
    {"Weighted", "br;q=1.0, gzip;q=0.5", true},
    {"BlanksAroundWeight", "gzip ; q=0.001 ", true},
    {"UpperQ", "gzip;Q=1", true},
    {"WeightZero", "gzip;q=0", false},
    {"WeightZeroWithDecimals", "gzip;q=0.000", false},
    {"AliasWeightZero", "x-gzip;q=0", false},
    {"Absent", "deflate, br", false},
    {"Empty", "", false},
    {"Identity", "identity", false},
    {"Star", "*", true},
    {"StarWeightZero", "*;q=0", false},
    {"StarButGzipRefused", "*, gzip;q=0", false},
    {"GzipKeptDespiteStarRefused", "gzip, *;q=0", true},
    {"MalformedWeightAdmitsNothing", "gzip;q=2", false},
    {"WeightAboveOne", "gzip;q=1.5", false},
    {"TooManyDecimals", "gzip;q=0.5000", false},
    {"NotACodingButAPart", "gzipped, xgzip", false},
    {"EmptyElements", ",, gzip ,", true},
    {"OtherParameterIgnored", "gzip;level=9", true},
    {"JoinedFields", "br,gzip;q=0.2", true},
};

class AcceptsGzipTest : public testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptsGzipTest, ReadsTheCodingsAndTheirWeights) {
  EXPECT_EQ(kelp_webd::AcceptsGzip(GetParam().field), GetParam().gzip) << GetParam().field;
}

INSTANTIATE_TEST_SUITE_P(Fields, AcceptsGzipTest, testing::ValuesIn(kAcceptCases), CaseName());

// Bytes that do not compress: the output outgrows any first guess.
std::string noise(std::size_t size) {
  std::string text(size, '\0');
  // The start must not be zero, since shifts and xors of zero stay zero and the text would be all
  // NULs. Being fixed, it gives the same bytes in each run.
  uint32_t state = 2463534242U;
  for (char& c : text) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return text;
}

struct GzipCase {
  const char* name;
  std::string input;
};
void PrintTo(const GzipCase& row, std::ostream* out) {
  *out << row.name;
}

std::string rows(int count) {
  std::string text = R"({"data":{"process":[)";
  for (int i = 0; i < count; ++i) {
    text += R"({"command":"bench-idle","cpu":0,"mem":1632,"mem_shared":1528,"pid":)" +
            std::to_string(1000 + i) + R"(,"status":"S"},)";
  }
  // Each row ends in a comma, so the empty object closes the array as valid JSON, also for a count
  // of 0.
  return text + R"({}]},"success":true})";
}

const GzipCase kGzipCases[] = {
    {"Empty", ""},
    {"OneByte", "x"},
    {"ManyAlikeRows", rows(10000)},
    {"Incompressible", noise(300000)},
    {"NulBytes", std::string(5000, '\0')},
};

class GzipTest : public testing::TestWithParam<GzipCase> {};

TEST_P(GzipTest, InflatesBackToTheInputAtEveryLevel) {
  for (const int level : {1, kelp_webd::kGzipLevel, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Filled beforehand so that appending to the output instead of replacing it fails the header
    // check.
    std::string compressed = "left over";
    ASSERT_TRUE(kelp_webd::Gzip(GetParam().input, level, compressed));
    EXPECT_EQ(compressed.compare(0, 2, "\x1f\x8b"), 0) << "no gzip header";
    EXPECT_EQ(InflateGzip(compressed), GetParam().input);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, GzipTest, testing::ValuesIn(kGzipCases), CaseName());

TEST(Gzip, ShrinksAListOfAlikeRowsTenfold) {
  const std::string list = rows(10000);
  std::string compressed;
  ASSERT_TRUE(kelp_webd::Gzip(list, kelp_webd::kGzipLevel, compressed));
  // Multiplying the compressed size avoids the rounding that a division would bring.
  EXPECT_LT(compressed.size() * 10, list.size());
}

TEST(Gzip, RefusesALevelZlibDoesNotHave) {
  std::string compressed = "left over";
  // zlib's levels end at 9. The failure must also empty the output, so the old text cannot pass
  // for a result.
  EXPECT_FALSE(kelp_webd::Gzip("text", 10, compressed));
  EXPECT_TRUE(compressed.empty());
}

}  // namespace
