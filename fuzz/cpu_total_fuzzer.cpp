// Feeds the input, as the whole of /proc/stat, to getTotalCpuTick, and checks
// its result, the total and the one message of a failure against the model's
// reading of the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/model.h"
#include "process_lib/process_lib.h"
#include "tests/support/standins.h"

namespace {

// What the caller's variable holds before the call; a failure must leave it.
constexpr uint64_t kTotalMark = 0x5eed5eed5eed5eedu;

// The input ended before the first number: a plain end, with no error.
constexpr std::string_view kReadFailure =
    "process_lib.cpp:96 Fail to read input from file [/proc/stat], errno=[0/Success]";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  harness::tree().cpu(file);
  const model::CpuExpectation expected = model::expectTotalCpuTick(file);

  uint64_t total = kTotalMark;
  harness::Call call("getTotalCpuTick");
  const bool result = process_lib::getTotalCpuTick(total);
  call.finish();
  call.expectPaths({"/proc/stat"});

  if (result != expected.result) {
    harness::violated(std::string("getTotalCpuTick returned ") + (result ? "true" : "false") +
                      " where the cpu line gives " + std::to_string(expected.scanResult) +
                      " number(s): " + harness::quoted(file));
  }
  if (result) {
    call.expectMessages(0);
    if (total != expected.total) {
      harness::violated("getTotalCpuTick: total " + std::to_string(total) + ", expected " +
                        std::to_string(expected.total) + " from " + harness::quoted(file));
    }
    return 0;
  }

  call.expectMessages(1);
  if (total != kTotalMark) {
    harness::violated("getTotalCpuTick failed but changed the total to " + std::to_string(total));
  }
  // The message tells why: the input ended before the first number, or
  // fewer than four numbers were read.
  const std::string message = standins::messages().front();
  const bool right =
      expected.scanResult < 0
          ? message == kReadFailure
          : message == "process_lib.cpp:98 The file [/proc/stat] format  is invalid, ret=[" +
                           std::to_string(expected.scanResult) + "]";
  if (!right) {
    harness::violated("getTotalCpuTick logged " + harness::quoted(message) +
                      " where the cpu line gives " + std::to_string(expected.scanResult) + ": " +
                      harness::quoted(file));
  }
  return 0;
}
