// A module for the web benchmark that answers KELP.Core.System.Process v1
// "list" with a list read once from a file, at once and without touching
// /proc: a server that loads it spends on a call only what the server itself
// costs (routing, the response's copy, serialising, HTTP) for a list of that
// size.
//
// The list is the "data" member of an envelope saved from a real call, in
// the file that KELP_BENCH_WEB_PAYLOAD names; it is read when the host asks
// for the table, before any call.
#include <cstdlib>
#include <fstream>

#include <json/reader.h>
#include <json/value.h>

#include "kelp/webapi.h"

namespace {

Json::Value gPayload;
// With KELP_BENCH_WEB_ROTATE set, each answer starts one task further into
// the list, so that a page shows every row changed from one answer to the
// next, as a busy machine makes it; the rotation costs the server a copy.
bool gRotate = false;
Json::ArrayIndex gShift = 0;

void CannedListHandler(KELP::APIRequest* /*request*/, KELP::APIResponse* response) {
  if (!gRotate) {
    response->SetSuccess(gPayload);
    return;
  }
  const Json::Value& tasks = gPayload["process"];
  const Json::ArrayIndex count = tasks.size();
  Json::Value rotated(Json::objectValue);
  Json::Value& list = rotated["process"] = Json::Value(Json::arrayValue);
  for (Json::ArrayIndex i = 0; i < count; ++i)
    list.append(tasks[(i + gShift) % count]);
  gShift = count == 0 ? 0 : (gShift + 1) % count;
  response->SetSuccess(rotated);
}

void loadPayload() {
  const char* path = std::getenv("KELP_BENCH_WEB_PAYLOAD");
  if (path == nullptr) return;
  std::ifstream file(path);
  Json::Value envelope;
  Json::CharReaderBuilder builder;
  JSONCPP_STRING errors;
  if (Json::parseFromStream(builder, file, &envelope, &errors)) gPayload = envelope["data"];
  gRotate = std::getenv("KELP_BENCH_WEB_ROTATE") != nullptr;
}

constexpr KELP::APIMethodEntry kTable[2] = {
    {"KELP.Core.System.Process", 1, "list", CannedListHandler},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" const KELP::APIMethodEntry* GetAPITable() {
  static const bool loaded = (loadPayload(), true);
  static_cast<void>(loaded);
  return &kTable[0];
}
