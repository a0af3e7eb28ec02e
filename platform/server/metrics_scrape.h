// One list call per scrape, shared by the scrapes that arrive while it runs.
//
// A list call takes about a second (its CPU sampling window). A scrape that
// arrives while one is in flight waits for that call and takes its answer,
// rather than starting a second call of its own beside it: so no scrape
// waits longer than one call, and Prometheus servers scraping together cost
// the machine one call, not one each.
#ifndef KELP_PLATFORM_SERVER_METRICS_SCRAPE_H_
#define KELP_PLATFORM_SERVER_METRICS_SCRAPE_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kelp_webd {

class ScrapeCoordinator {
 public:
  // `call` makes one list call and returns its exposition; it may throw.
  explicit ScrapeCoordinator(std::function<std::string()> call);
  ScrapeCoordinator(const ScrapeCoordinator&) = delete;
  ScrapeCoordinator& operator=(const ScrapeCoordinator&) = delete;

  // The answer of the call in flight when this scrape arrived, or of a call
  // it starts itself when none is. Safe from any number of threads; what the
  // call threw is thrown to every scrape that shared it.
  std::shared_ptr<const std::string> Scrape();

 private:
  std::function<std::string()> call_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool inFlight_ = false;
  uint64_t finished_ = 0;                      // calls completed so far
  std::shared_ptr<const std::string> answer_;  // the last call's
  std::exception_ptr failure_;                 // or what it threw
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_METRICS_SCRAPE_H_
