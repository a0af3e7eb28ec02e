// KELP.Test.Web.so: a module whose handlers misbehave in the ways a server
// must survive, and one whose payload holds names of any bytes.
#include <json/value.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "kelp/webapi.h"

namespace {

void Throw(KELP::APIRequest* /*request*/, KELP::APIResponse* /*response*/) {
  throw std::runtime_error("boom from the test module");
}

void ThrowInt(KELP::APIRequest* /*request*/, KELP::APIResponse* /*response*/) {
  throw 7;
}

void ThrowBadAlloc(KELP::APIRequest* /*request*/, KELP::APIResponse* /*response*/) {
  throw std::bad_alloc();
}

void ThrowString(KELP::APIRequest* /*request*/, KELP::APIResponse* /*response*/) {
  throw std::string("a string from the test module");
}

void Silent(KELP::APIRequest* /*request*/, KELP::APIResponse* /*response*/) {}

void Ok(KELP::APIRequest* /*request*/, KELP::APIResponse* response) {
  Json::Value value;
  value["ok"] = true;
  response->SetSuccess(value);
}

// Blocks for a second as the list call does, but spends no CPU: how long
// its answer takes tells only whether it waited for another call.
void Sleep(KELP::APIRequest* /*request*/, KELP::APIResponse* response) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Json::Value value;
  value["slept"] = true;
  response->SetSuccess(value);
}

// As many elements of 100 control bytes as the parameter "count" says: an
// answer as large as a test needs to run a server out of memory, six times
// larger as JSON (each byte \u0001) than as a value.
void Huge(KELP::APIRequest* request, KELP::APIResponse* response) {
  const Json::Value& count = request->Params()["count"];
  const long long elements = count.isString() ? std::stoll(count.asString()) : 0;
  Json::Value value(Json::objectValue);
  Json::Value& list = value["process"];
  const std::string name(100, '\x01');
  for (long long i = 0; i < elements; ++i)
    list.append(name);
  response->SetSuccess(value);
}

// Names as /proc may hand them over: invalid UTF-8, control characters,
// markup, a NUL inside.
void Names(KELP::APIRequest* /*request*/, KELP::APIResponse* response) {
  Json::Value value;
  value["names"].append("\xc3\x41");
  value["names"].append("<img src=x onerror=alert(1)>");
  value["names"].append("tab\tnew\nline\x1b[0m");
  value["names"].append(Json::Value(std::string("nul\0in", 6)));
  value["names"].append("\xe2\x82\xac ok");
  response->SetSuccess(value);
}

}  // namespace

extern "C" constexpr KELP::APIMethodEntry gTable[] = {
    {"KELP.Test.Web", 1, "throw", Throw},
    {"KELP.Test.Web", 1, "throw-int", ThrowInt},
    {"KELP.Test.Web", 1, "silent", Silent},
    {"KELP.Test.Web", 1, "ok", Ok},
    {"KELP.Test.Web", 1, "names", Names},
    {"KELP.Test.Web", 1, "sleep", Sleep},
    {"KELP.Test.Web", 1, "throw-bad-alloc", ThrowBadAlloc},
    {"KELP.Test.Web", 1, "throw-string", ThrowString},
    {"KELP.Test.Web", 1, "huge", Huge},
    {nullptr, 0, nullptr, nullptr},
};

extern "C" const KELP::APIMethodEntry* GetAPITable() {
  return &gTable[0];
}
