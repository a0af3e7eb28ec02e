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

Json::Value APIResponse::Envelope() const {
  Json::Value envelope(Json::objectValue);
  envelope["success"] = success_;
  if (success_) {
    envelope["data"] = data_;
  } else {
    // A handler that answered nothing has failed without saying why.
    envelope["error"]["code"] = errorCode_ != 0 ? errorCode_ : static_cast<int>(kErrorUnknown);
  }
  return envelope;
}

}  // namespace KELP
