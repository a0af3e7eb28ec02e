// The server's stop, in this process: the socket thread must end whatever
// its clock is doing when the stop comes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/server/process/server.h"
#include "platform/server/routes/options.h"

namespace {

using std::chrono::milliseconds;

// A stop that has not ended by then never will: the process is ended at
// once, so that a hang is one failed test and not the whole run's timeout.
constexpr auto kStopDeadline = std::chrono::seconds(20);

TEST(ServerStop, EndsWhileItsClockTicks) {
  // A tick every millisecond makes a tick that has fired but not yet run
  // likely at the moment of the stop; at the usual 200 ms it is rare.
  kelp_webd::ServerOptions options;
  options.port = 0;
  options.token = "stop-test-token";
  options.limits.watchdogTick = milliseconds(1);
  constexpr int kStops = 300;
  for (int round = 0; round < kStops; ++round) {
    std::string error;
    std::unique_ptr<kelp_webd::Server> server = kelp_webd::Server::Start(options, error);
    ASSERT_NE(server, nullptr) << error;
    // Alternately at once and after a few ticks.
    if (round % 2 == 1) std::this_thread::sleep_for(milliseconds(3));
    std::promise<int> stopped;
    std::future<int> left = stopped.get_future();
    std::thread stopper([&] {
      const int calls = server->Stop(std::chrono::seconds(1));
      server.reset();
      stopped.set_value(calls);
    });
    if (left.wait_for(kStopDeadline) != std::future_status::ready) {
      std::fprintf(stderr, "the stop of round %d did not end within %lld s\n", round,
                   static_cast<long long>(kStopDeadline.count()));
      std::fflush(nullptr);
      _exit(1);
    }
    stopper.join();
    EXPECT_EQ(left.get(), 0) << "round " << round;
  }
}

}  // namespace
