// Makes one folder in /proc for each name in the input and walks /proc with
// forEachNumericEntry: it must hand on exactly the names that begin with a
// digit, each with the id the model reads from it.
//
// Input: entry names separated by "/", the one byte besides NUL that no
// name can hold. Empty names, "." and ".." are dropped, each name keeps at
// most 255 bytes (the longest name a folder can have), and only the first
// 32 names are made, so that an input costs little to lay out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/model.h"
#include "process_lib/process_lib.h"

namespace {

constexpr size_t kNameLimit = 255;
constexpr size_t kEntryLimit = 32;

std::set<std::string> names(std::string_view input) {
  std::set<std::string> entries;
  size_t from = 0;
  while (from <= input.size() && entries.size() < kEntryLimit) {
    const size_t slash = std::min(input.find('/', from), input.size());
    std::string name(input.substr(from, std::min(slash - from, kNameLimit)));
    name = name.substr(0, name.find('\0'));
    if (!name.empty() && name != "." && name != "..") entries.insert(name);
    from = slash + 1;
  }
  return entries;
}

std::string describe(const std::vector<int32_t>& ids) {
  std::string text = "[";
  for (const int32_t id : ids)
    text += (text.size() > 1 ? ", " : "") + std::to_string(id);
  return text + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::set<std::string> entries = names(input);
  Fixture& tree = harness::tree();
  tree.emptyProc();
  std::vector<int32_t> expected;
  for (const std::string& name : entries) {
    tree.extraEntry(name);
    if (const std::optional<int32_t> id = model::expectEntryId(name)) expected.push_back(*id);
  }

  std::vector<int32_t> ids;
  harness::Call call("forEachNumericEntry");
  const bool result = process_lib::forEachNumericEntry(
      "/proc", +[](int32_t id, std::vector<int32_t>& seen) { seen.push_back(id); }, ids);
  call.finish();
  call.expectPaths({"/proc"});
  call.expectMessages(0);
  if (!result) harness::violated("forEachNumericEntry returned false on a readable /proc");

  // The listing's order is the file system's; compare the ids as sets with
  // repeats, since two names such as "7" and "07" give one id twice.
  std::sort(ids.begin(), ids.end());
  std::sort(expected.begin(), expected.end());
  if (ids != expected) {
    std::string list;
    for (const std::string& name : entries)
      list += " " + harness::quoted(name);
    harness::violated("forEachNumericEntry handed on " + describe(ids) + ", expected " +
                      describe(expected) + " for the entries" + list);
  }
  return 0;
}
