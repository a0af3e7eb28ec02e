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
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(facts.hostname, name);
  EXPECT_EQ(facts.cpus, sysconf(_SC_NPROCESSORS_ONLN));
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  EXPECT_EQ(facts.memTotalKiB, static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024);
  EXPECT_GT(facts.uptimeSeconds, 0U);

  // A host name is any bytes; the answer must still parse.
  facts.hostname = "a\"b\\\xff";
  facts.cpus = 2;
  facts.memTotalKiB = 5000000000ULL;  // past 32 bits, as a 32-bit machine with PAE has
  facts.uptimeSeconds = 7;
  EXPECT_EQ(kelp_webd::MachineFactsJson(facts),
            "{\"cpus\":2,\"hostname\":\"a\\\"b\\\\\xef\xbf\xbd\",\"memTotalKiB\":5000000000,"
            "\"uptimeSeconds\":7}");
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

  const HttpResponse post = exchange(MakeRequest("POST", "/machine", server_->token(), "x"));
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("allow"), "GET, HEAD");
}

}  // namespace
