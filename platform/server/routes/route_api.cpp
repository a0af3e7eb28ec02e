// /api: a module call, its parameters from the query or a form body. The
// list call of the process module is shared by every caller of that second.
#include <strings.h>

#include <new>

#include "call.h"
#include "json_writer.h"
#include "platform/server/routes/call_params.h"
#include "platform/server/routes/compress.h"
#include "platform/server/routes/memory_return.h"
#include "platform/server/routes/routes.h"

namespace kelp_webd {

namespace {

constexpr const char* kListApi = "KELP.Core.System.Process";
constexpr int32_t kListVersion = 1;
constexpr const char* kListMethod = "list";
constexpr std::size_t kListParameters = 3;  // api, version and method, nothing else

bool isFormType(const std::string* type) {
  static constexpr char kForm[] = "application/x-www-form-urlencoded";
  constexpr std::size_t kFormSize = sizeof kForm - 1;
  if (type == nullptr || strncasecmp(type->c_str(), kForm, kFormSize) != 0) return false;
  const char* rest = type->c_str() + kFormSize;
  while (*rest == ' ' || *rest == '\t')
    ++rest;
  return *rest == '\0' || *rest == ';';
}

// One call of the module, its envelope written and, when long enough,
// compressed; the response's values are freed once its last answer is sent.
SharedAnswer makeCall(const std::vector<KELP::APIMethodEntry>& rows, const Call& call,
                      const Params& params) {
  Json::Value requestParams(Json::objectValue);
  for (const auto& [name, value] : params)
    requestParams[name] = value;
  KELP::APIRequest apiRequest(std::move(requestParams));
  auto response = std::make_shared<KELP::APIResponse>();
  SharedAnswer answer;
  const std::chrono::nanoseconds called = ThreadCpuTime();
  kelp_call::Call(rows, call.api, call.version, call.method, apiRequest, *response);
  const std::chrono::nanoseconds answered = ThreadCpuTime();
  answer.timing.handler = answered - called;
  answer.plain = kelp_call::EnvelopeJson(*response);
  const std::chrono::nanoseconds written = ThreadCpuTime();
  answer.timing.write = written - answered;
  if (answer.plain.size() >= kGzipMinimumSize) {
    // Compressed once for all who share it: browsers and Prometheus ask.
    if (!Gzip(answer.plain, kGzipLevel, answer.gzip)) answer.gzip.clear();
    answer.timing.gzip = ThreadCpuTime() - written;
  }
  answer.keep = FreeAndTrim(std::move(response));
  return answer;
}

Answer envelopeAnswer(const Request& request, const std::shared_ptr<const SharedAnswer>& shared) {
  const bool gzip = !shared->gzip.empty() && WantsGzip(request);
  AnswerTiming timing = shared->timing;
  if (!gzip) timing.gzip = std::chrono::nanoseconds(-1);
  timing.total = ThreadCpuTime() - request.cpuAtArrival;
  Answer answer;
  answer.type = kJsonType;
  answer.shared = BodyOf(shared, gzip);
  answer.headers = {{"Cache-Control", "no-store"}};
  answer.negotiated = true;
  if (gzip) answer.headers.emplace_back("Content-Encoding", "gzip");
  answer.headers.emplace_back("Server-Timing", ServerTimingValue(timing));
  return answer;
}

Answer errorEnvelope(int code) {
  KELP::APIResponse response;
  response.SetError(code);
  Answer answer;
  answer.type = kJsonType;
  answer.body = kelp_call::EnvelopeJson(response);
  answer.headers = {{"Cache-Control", "no-store"}};
  answer.negotiated = true;
  return answer;
}

}  // namespace

std::function<SharedAnswer()> MakeListCall(Services& services) {
  return [&services] {
    const CallGate::Pass pass(services.calls);
    if (!pass.Held()) throw NoRoom{};
    const Call call{kListApi, kListVersion, kListMethod};
    const Params params = {{"api", kListApi}, {"version", "1"}, {"method", kListMethod}};
    return makeCall(services.options.rows, call, params);
  };
}

Answer ServeApi(const Request& request, Services& services) {
  try {
    Params params;
    bool decoded = ParseForm(request.query, params);
    if (request.method == "POST") {
      decoded =
          decoded && isFormType(request.Header("Content-Type")) && ParseForm(request.body, params);
    }
    Call call;
    const int paramError = decoded ? ReadCall(params, call) : KELP::kErrorMalformedParameter;
    if (paramError != 0) return errorEnvelope(paramError);
    const bool list = call.api == kListApi && call.version == kListVersion &&
                      call.method == kListMethod && params.size() == kListParameters;
    if (list) return envelopeAnswer(request, services.lists.Take());
    const CallGate::Pass pass(services.calls);
    if (!pass.Held()) return Refuse(Refusal::kBusy);
    return envelopeAnswer(request, std::make_shared<const SharedAnswer>(
                                       makeCall(services.options.rows, call, params)));
  } catch (const NoRoom&) {
    return Refuse(Refusal::kBusy);
  } catch (const std::bad_alloc&) {
    // The handler's value and the envelope, as far as they were made, are
    // freed by now: the error envelope needs no memory of its own.
    kelp_call::LogLine("out of memory while making a call: answered error 100");
    Answer answer;
    answer.type = kJsonType;
    answer.constant = R"({"error":{"code":100},"success":false})";
    answer.headers = {{"Cache-Control", "no-store"}};
    return answer;
  }
}

}  // namespace kelp_webd
