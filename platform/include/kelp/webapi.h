// The host's side of the module contract: the method table row, the handler
// type, and the response object a handler fills. Implemented by libwebapi-VOX5.
#ifndef KELP_PLATFORM_WEBAPI_H_
#define KELP_PLATFORM_WEBAPI_H_

#include <cstdint>
#include <utility>

#include <json/value.h>

namespace KELP {

// The request a host routes to a handler: the call's parameters, for a
// handler that takes any.
class APIRequest {
 public:
  APIRequest() = default;
  explicit APIRequest(Json::Value params) : params_(std::move(params)) {}
  // The call's parameters as the client sent them.
  const Json::Value& Params() const { return params_; }

 private:
  Json::Value params_;
};

// What the host sends back for one call: a success payload or an error code.
class APIResponse {
 public:
  APIResponse();
  ~APIResponse();
  APIResponse(const APIResponse&) = delete;
  APIResponse& operator=(const APIResponse&) = delete;

  // Marks the call successful; keeps its own copy of `data`.
  void SetSuccess(const Json::Value& data);
  // Marks the call failed with an error `code` (see the codes below).
  void SetError(int code);

  // True once SetSuccess was called and no later SetError.
  bool IsSuccess() const { return success_; }
  // The payload given to SetSuccess; null before.
  const Json::Value& Data() const { return data_; }
  // The code given to SetError; 0 before.
  int ErrorCode() const { return errorCode_; }
  // How often SetSuccess was called on this object.
  int SuccessCount() const { return successCount_; }

 private:
  bool success_ = false;
  int errorCode_ = 0;
  int successCount_ = 0;
  Json::Value data_;
};

// Error codes of the envelope.
enum APIError : int {
  kErrorUnknown = 100,           // the handler failed without saying why, or threw
  kErrorMissingParameter = 101,  // a web call lacks api, version or method
  kErrorNoSuchApi = 102,
  kErrorNoSuchMethod = 103,
  kErrorVersionNotSupported = 104,
  kErrorMalformedParameter = 105,  // a web call's parameter is given twice, badly encoded or
                                   // not of its type (version: a decimal 32-bit integer)
};

// A handler: the request (may be null) and the response to fill.
using APIHandler = void (*)(APIRequest* request, APIResponse* response);

// One row of a module's method table. On a 32-bit target a row is four
// consecutive 32-bit words; the row whose fields are all zero ends the table.
struct APIMethodEntry {
  const char* apiName;
  int32_t version;
  const char* methodName;
  APIHandler handler;
};

}  // namespace KELP

// The one symbol a host looks up in a module: the first row of its table.
extern "C" const KELP::APIMethodEntry* GetAPITable();

#endif  // KELP_PLATFORM_WEBAPI_H_
