// /metrics: the list call of the process module in Prometheus' text format,
// one call shared by every scrape that arrives while it runs.
#include <chrono>
#include <new>

#include "call.h"
#include "platform/server/routes/compress.h"
#include "platform/server/routes/memory_return.h"
#include "platform/server/routes/metrics.h"
#include "platform/server/routes/routes.h"

namespace kelp_webd {

namespace {

constexpr const char* kListApi = "KELP.Core.System.Process";
constexpr int32_t kListVersion = 1;
constexpr const char* kListMethod = "list";

}  // namespace

std::function<SharedAnswer()> MakeScrapeCall(Services& services) {
  return [&services] {
    // The pass lives until the lambda returns, so it also spans the formatting and compressing
    // below, not the call alone.
    const CallGate::Pass pass(services.calls);
    // SharedCall catches this and rethrows it in every scrape that shared the call, where
    // ServeMetrics turns it into the busy refusal.
    if (!pass.Held()) throw NoRoom{};
    KELP::APIRequest request{Json::Value(Json::objectValue)};
    auto response = std::make_shared<KELP::APIResponse>();
    const auto start = std::chrono::steady_clock::now();
    kelp_call::Call(services.options.rows, kListApi, kListVersion, kListMethod, request, *response);
    ListOutcome outcome;
    // Spans the module call alone: waiting at the gate before it and formatting after it are not
    // counted.
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.success = response->IsSuccess();
    // Points into `*response`, so the response may be handed to FreeAndTrim only after
    // FormatMetrics has read it.
    outcome.data = &response->Data();
    SharedAnswer answer;
    answer.plain = FormatMetrics(outcome, services.options.limits.metricsCommands);
    if (answer.plain.size() >= kGzipMinimumSize && !Gzip(answer.plain, kGzipLevel, answer.gzip)) {
      // An empty `gzip` is the sign ServeMetrics reads as "send plain", so nothing partial may
      // remain after a failed compression.
      answer.gzip.clear();
    }
    answer.keep = FreeAndTrim(std::move(response));
    return answer;
  };
}

Answer ServeMetrics(const Request& request, Services& services) {
  try {
    // Rethrows whatever the shared call threw, so both handlers below also serve scrapes that only
    // waited for another's call.
    const std::shared_ptr<const SharedAnswer> shared = services.scrapes.Take();
    const bool gzip = !shared->gzip.empty() && WantsGzip(request);
    Answer answer;
    answer.type = kExpositionType;
    answer.shared = BodyOf(shared, gzip);
    answer.headers = {{"Cache-Control", "no-store"}};
    answer.negotiated = true;
    if (gzip) answer.headers.emplace_back("Content-Encoding", "gzip");
    return answer;
  } catch (const NoRoom&) {
    return Refuse(Refusal::kBusy);
  } catch (const std::bad_alloc&) {
    // As a call's: the scrape is answered, with the failure alone.
    kelp_call::LogLine("out of memory while answering a scrape: answered kelp_list_success 0");
    Answer answer;
    answer.type = kExpositionType;
    answer.constant = kUnansweredExposition;
    return answer;
  }
}

}  // namespace kelp_webd
