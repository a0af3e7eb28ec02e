// Feeds the input, as the stat file of the one task of the one process in
// /proc, to getProcessTickMap, and checks the map against the model's reading
// of the same bytes. The task is a second thread (id 813 of process 812), so
// that a map keyed by the process id, or a path built from it, shows.
//
// Each input is read twice: into an empty map, which must get the task's
// entry and nothing else, and into a map that holds an entry for the task
// already, which must keep it unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "fuzz/model.h"
#include "process_lib/process_lib.h"

namespace {

constexpr int32_t kPid = 812;
constexpr int32_t kTid = 813;
constexpr int32_t kKeptMark = -0x2468ace;
constexpr int32_t kOtherId = 1;
constexpr int32_t kOtherMark = 0x1357;

std::string describe(const process_lib::TickMap& map) {
  std::string text = "{";
  for (const auto& [id, ticks] : map)
    text += (text.size() > 1 ? ", " : "") + std::to_string(id) + ": " + std::to_string(ticks);
  return text + "}";
}

void sample(process_lib::TickMap& map, const process_lib::TickMap& expected,
            const std::string& file) {
  harness::Call call("getProcessTickMap");
  const bool result = process_lib::getProcessTickMap(map);
  call.finish();
  const std::string task = std::to_string(kTid);
  call.expectPaths({"/proc", "/proc/" + std::to_string(kPid) + "/task",
                    "/proc/" + task + "/task/" + task + "/stat"});
  call.expectMessages(0);
  if (!result) harness::violated("getProcessTickMap returned false on a readable /proc");
  if (map != expected) {
    harness::violated("getProcessTickMap gave " + describe(map) + ", expected " +
                      describe(expected) + " from stat " + harness::quoted(file));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  harness::tree().task(kTid, kPid).stat(file);
  const std::optional<int32_t> ticks = model::expectTicks(file);

  process_lib::TickMap fresh;
  process_lib::TickMap expected;
  if (ticks) expected[kTid] = *ticks;
  sample(fresh, expected, file);

  // The first value met for an id stays.
  const process_lib::TickMap known = {{kOtherId, kOtherMark}, {kTid, kKeptMark}};
  process_lib::TickMap filled = known;
  sample(filled, known, file);
  return 0;
}
