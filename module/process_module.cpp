// KELP.Core.System.Process.so: the method table that the host reads and the
// handler of method "list". Nothing here runs when the module is loaded: the
// table is constant data, and all work happens inside the handler.
#include <json/value.h>

#include "kelp/webapi.h"
#include "report/process_report.h"

namespace {

// The request carries no parameters for "list"; it is never read. Whatever
// GetProcess or SetSuccess throws goes on to the host: the value is released
// on the way out and nothing is caught here.
void ProcessListHandler(KELP::APIRequest* /*request*/, KELP::APIResponse* response) {
  Json::Value value;
  GetProcess(value);
  response->SetSuccess(value);
}

}  // namespace

// constexpr: the table is constant-initialised and needs no code at load time.
extern "C" constexpr KELP::APIMethodEntry gTable[2] = {
    {"KELP.Core.System.Process", 1, "list", ProcessListHandler},
    {nullptr, 0, nullptr, nullptr},
};

extern "C" const KELP::APIMethodEntry* GetAPITable() {
  return &gTable[0];
}
