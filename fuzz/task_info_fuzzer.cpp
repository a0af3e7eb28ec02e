// Feeds one task's stat, statm, cmdline and exe link, made from the input,
// to getTaskInfo, and checks the record against the model's reading of the
// same bytes.
//
// Input: stat, 0x1E, statm, 0x1E, cmdline, 0x1E, exe target. The first three
// record separators split the input; the rest is the exe target. A part
// that is not there is a missing file, and no exe target (or an empty one)
// is a missing link. The target ends at its first NUL and keeps at most
// 4095 bytes, as a link can hold no more. The price of the split: of the
// four parts only the exe target can hold the byte 0x1E.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/model.h"
#include "process_lib/process_lib.h"

namespace {

constexpr int32_t kTid = 812;
constexpr char kSeparator = '\x1e';
constexpr size_t kLinkLimit = 4095;

// Marks in the fields that getTaskInfo must not write, and in the page
// counts, which it writes only on success.
constexpr int32_t kCpuMark = -7;
constexpr int32_t kMemMark = -8;
constexpr int32_t kMemSharedMark = -9;
constexpr int32_t kPagesMark = -0x5a5a5a5;

model::TaskFiles split(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (parts.size() < 3) {
    const size_t separator = input.find(kSeparator, from);
    if (separator == std::string_view::npos) break;
    parts.push_back(input.substr(from, separator - from));
    from = separator + 1;
  }
  parts.push_back(input.substr(from));

  model::TaskFiles files;
  files.stat = std::string(parts[0]);
  if (parts.size() > 1) files.statm = std::string(parts[1]);
  if (parts.size() > 2) files.cmdline = std::string(parts[2]);
  if (parts.size() > 3) {
    const std::string_view target = parts[3].substr(0, std::min(parts[3].find('\0'), kLinkLimit));
    if (!target.empty()) files.exeTarget = std::string(target);
  }
  return files;
}

// Writes the task's files, or removes those the input leaves out.
void place(const model::TaskFiles& files) {
  TaskFiles& task = harness::tree().task(kTid);
  task.stat(files.stat);
  if (files.statm) {
    task.statm(*files.statm);
  } else {
    task.drop("statm");
  }
  if (files.cmdline) {
    task.cmdline(*files.cmdline);
  } else {
    task.drop("cmdline");
  }
  if (files.exeTarget) {
    task.exe(*files.exeTarget);
  } else {
    task.drop("exe");
  }
}

// The four parts of the input, for a report.
std::string describe(const model::TaskFiles& files) {
  const std::string missing = "<missing>";
  return "stat " + harness::quoted(files.stat) + ", statm " +
         (files.statm ? harness::quoted(*files.statm) : missing) + ", cmdline " +
         (files.cmdline ? harness::quoted(*files.cmdline) : missing) + ", exe " +
         (files.exeTarget ? harness::quoted(*files.exeTarget) : missing);
}

void expectText(const char* field, const std::string& got, const std::string& expected,
                const model::TaskFiles& files) {
  if (got == expected) return;
  harness::violated(std::string("getTaskInfo: ") + field + " is " + harness::quoted(got) +
                    ", expected " + harness::quoted(expected) + " from " + describe(files));
}

void expectNumber(const char* field, int64_t got, int64_t expected, const model::TaskFiles& files) {
  if (got == expected) return;
  harness::violated(std::string("getTaskInfo: ") + field + " is " + std::to_string(got) +
                    ", expected " + std::to_string(expected) + " from " + describe(files));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const model::TaskFiles files = split(std::string_view(reinterpret_cast<const char*>(data), size));
  place(files);
  const model::TaskExpectation expected = model::expectTaskInfo(kTid, files);

  process_lib::TaskInfo info;
  info.pid = kTid;
  info.cpu = kCpuMark;
  info.mem = kMemMark;
  info.memShared = kMemSharedMark;
  info.residentPages = kPagesMark;
  info.sharedPages = kPagesMark;

  harness::Call call("getTaskInfo");
  const bool result = process_lib::getTaskInfo(info);
  call.finish();
  call.expectPaths(expected.paths);
  call.expectMessages(0);

  if (result != expected.result) {
    harness::violated(std::string("getTaskInfo returned ") + (result ? "true" : "false") + " for " +
                      describe(files));
  }
  expectNumber("pid", info.pid, kTid, files);
  expectNumber("cpu", info.cpu, kCpuMark, files);
  expectNumber("mem", info.mem, kMemMark, files);
  expectNumber("memShared", info.memShared, kMemSharedMark, files);
  if (!result) {
    expectNumber("residentPages", info.residentPages, kPagesMark, files);
    expectNumber("sharedPages", info.sharedPages, kPagesMark, files);
    return 0;
  }
  expectText("command", info.command, expected.command, files);
  if (info.status != expected.status) {
    expectText("status", std::string(1, info.status), std::string(1, expected.status), files);
  }
  expectNumber("ticks", info.ticks, expected.ticks, files);
  expectNumber("vsize", info.vsize, expected.vsize, files);
  expectNumber("residentPages", info.residentPages, expected.residentPages, files);
  expectNumber("sharedPages", info.sharedPages, expected.sharedPages, files);
  return 0;
}
