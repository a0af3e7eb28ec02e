// Every other path: a file of the page's folder.
#include "platform/server/routes/routes.h"

namespace kelp_webd {

Answer ServeFile(const Request& request, Services& services) {
  std::string name;
  Answer answer;
  switch (services.files.Read(request.path, name, answer.body)) {
    case FileStatus::kOk:
      break;
    case FileStatus::kNotFound:
      return Refuse(Refusal::kNotFound);
    case FileStatus::kTooLarge:
      return Refuse(Refusal::kFileTooLarge);
  }
  // A HEAD gets this answer's head alone (Connection).
  answer.type = ContentTypeFor(name);
  answer.headers = {{"Cache-Control", "no-cache"}};
  return answer;
}

}  // namespace kelp_webd
