// KELP.Test.ScriptedList.so: the list method of KELP.Core.System.Process v1
// answering what a test wrote, so that the page's tests choose the rows and
// how long each answer takes, whatever the machine runs. Each call reads the
// file named by KELP_SCRIPTED_LIST_ANSWER (the test replaces it by a rename):
// {"delayMs": N, "data": {...}} answers data after N ms, {"error": C} error C.
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "kelp/webapi.h"

namespace {

// The code of the envelope when the test's answer cannot be read: "the call failed".
constexpr int kCallFailed = 100;

void List(KELP::APIRequest* /*request*/, KELP::APIResponse* response) {
  const char* path = std::getenv("KELP_SCRIPTED_LIST_ANSWER");
  std::ifstream file(path != nullptr ? path : "");
  Json::Value answer;
  Json::CharReaderBuilder builder;
  if (!file || !Json::parseFromStream(builder, file, &answer, nullptr) || !answer.isObject()) {
    response->SetError(kCallFailed);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(answer["delayMs"].asInt64()));
  if (answer.isMember("error"))
    response->SetError(answer["error"].asInt());
  else
    response->SetSuccess(answer["data"]);
}

}  // namespace

extern "C" constexpr KELP::APIMethodEntry gTable[] = {
    {"KELP.Core.System.Process", 1, "list", List},
    {nullptr, 0, nullptr, nullptr},
};

extern "C" const KELP::APIMethodEntry* GetAPITable() {
  return &gTable[0];
}
