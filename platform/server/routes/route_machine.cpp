// /machine: the host name, the CPUs, the memory and the uptime.
#include "machine_facts.h"
#include "platform/server/routes/routes.h"

namespace kelp_webd {

Answer ServeMachine(const Request& /*request*/, Services& /*services*/) {
  MachineFacts facts;
  Answer answer;
  if (!ReadMachineFacts(facts)) {
    answer.status = 500;
    answer.body = "500 Internal Server Error: the machine's facts could not be read\n";
    return answer;
  }
  answer.type = kJsonType;
  answer.body = MachineFactsJson(facts);
  answer.headers = {{"Cache-Control", "no-store"}};
  return answer;
}

}  // namespace kelp_webd
