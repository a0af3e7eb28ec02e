// libwebapi-VOX5: the response object that a host hands to a module's handler.
#include "kelp/webapi.h"

namespace KELP {

APIResponse::APIResponse() = default;

APIResponse::~APIResponse() = default;

void APIResponse::SetSuccess(const Json::Value& data) {
  // A deep copy: the handler destroys its value as soon as this returns.
  data_ = data;
  success_ = true;
  ++successCount_;
}

void APIResponse::SetError(int code) {
  success_ = false;
  errorCode_ = code;
}

}  // namespace KELP
