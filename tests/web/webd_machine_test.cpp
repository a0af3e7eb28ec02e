// /machine: the facts beside the list that a person needs to read it.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/machine/machine_facts.h"
#include "tests/support/json.h"
#include "tests/web/web_fixture.h"

namespace {

TEST(MachineFacts, AreTheKernelsOwnAndWrittenAsValidJson) {
  kelp_webd::MachineFacts facts;
  ASSERT_TRUE(kelp_webd::ReadMachineFacts(facts));
  // One byte is held back from the call and stays zero, so the name ends even if gethostname cuts
  // it off without a terminator.
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(facts.hostname, name);
  EXPECT_EQ(facts.cpus, sysconf(_SC_NPROCESSORS_ONLN));
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  // totalram counts units of mem_unit bytes; widening it before the multiplication keeps the
  // product from wrapping where unsigned long has 32 bits.
  EXPECT_EQ(facts.memTotalKiB, static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024);
  EXPECT_GT(facts.uptimeSeconds, 0U);

  // A host name is any bytes; the answer must still parse.
  facts.hostname = "a\"b\\\xff";
  facts.cpus = 2;
  facts.memTotalKiB = 5000000000ULL;  // past 32 bits, as a 32-bit machine with PAE has
  facts.uptimeSeconds = 7;
  facts.cpuBusyTenths = {1000, 5};
  // Total, available, swap total and swap free, in KiB. The used figures are derived from them:
  // 5000000000 - 1000 = 4999999000 and 300 - 100 = 200.
  facts.memory = {5000000000ULL, 1000, 300, 100};
  facts.load.hundredths[0] = 5;
  facts.load.hundredths[1] = 1234;
  facts.load.hundredths[2] = 100;
  // The byte 0xff is not valid UTF-8, so it must come out as U+FFFD (ef bf bd). Load hundredths
  // keep two decimals: 5 becomes 0.05 and 100 becomes 1.00.
  EXPECT_EQ(
      kelp_webd::MachineFactsJson(facts),
      "{\"cpus\":2,\"hostname\":\"a\\\"b\\\\\xef\xbf\xbd\",\"memTotalKiB\":5000000000,"
      "\"uptimeSeconds\":7,\"cpuBusy\":[1000,5],\"memAvailableKiB\":1000,\"memUsedKiB\":4999999000,"
      "\"swapTotalKiB\":300,\"swapUsedKiB\":200,\"loadAverage\":[0.05,12.34,1.00]}");
}

TEST_F(WebdTest, AnswersTheMachinesFactsWithTheTokenOnly) {
  const HttpResponse refused = exchange(MakeRequest("GET", "/machine"));
  EXPECT_EQ(refused.status, 401);

  const HttpResponse answer = exchange(MakeRequest("GET", "/machine", server_->token()));
  ASSERT_EQ(answer.status, 200) << answer.error;
  ExpectSecurityHeaders(answer);
  EXPECT_EQ(answer.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(answer.header("cache-control"), "no-store");
  const Json::Value facts = parseJson(answer.body);
  EXPECT_EQ(facts["cpus"].asInt64(), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_TRUE(facts["hostname"].isString());
  EXPECT_GT(facts["memTotalKiB"].asUInt64(), 0U);
  EXPECT_TRUE(facts["uptimeSeconds"].isUInt64());
  EXPECT_EQ(facts["cpuBusy"].size(), facts["cpus"].asUInt());
  for (const Json::Value& share : facts["cpuBusy"])
    EXPECT_LE(share.asUInt(), 1000U);
  // Used is the total less what is available, so the two together cannot pass the total.
  EXPECT_LE(facts["memUsedKiB"].asUInt64() + facts["memAvailableKiB"].asUInt64(),
            facts["memTotalKiB"].asUInt64());
  EXPECT_EQ(facts["loadAverage"].size(), 3U);

  // Sent with the token, so that the method is what gets refused: 405 and not 401.
  const HttpResponse post = exchange(MakeRequest("POST", "/machine", server_->token(), "x"));
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("allow"), "GET, HEAD");
}

}  // namespace
