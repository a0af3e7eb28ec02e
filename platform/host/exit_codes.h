// How kelp-host ends; each failure has its own code so scripts can tell them apart.
#ifndef KELP_PLATFORM_HOST_EXIT_CODES_H_
#define KELP_PLATFORM_HOST_EXIT_CODES_H_

namespace kelp_host {

enum ExitCode : int {
  kExitOk = 0,
  kExitCallFailed = 1,     // error envelope: no such api, version or method, or the handler failed
  kExitUsage = 2,          // bad command line
  kExitLoadFailed = 3,     // dlopen refused the module
  kExitNoTableSymbol = 4,  // the module has no GetAPITable
  kExitNullTable = 5,      // GetAPITable returned null
  kExitBadTable = 6,       // no end row within the row limit, or a row with a null field
  kExitHandlerThrew = 7,   // the handler let an exception out
  kExitBadPayload = 8,     // --table: the payload is not a process list
};

}  // namespace kelp_host

#endif  // KELP_PLATFORM_HOST_EXIT_CODES_H_
