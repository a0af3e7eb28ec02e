// The small text files of /proc that the machine's figures come from.
#ifndef KELP_PLATFORM_MACHINE_PROC_TEXT_H_
#define KELP_PLATFORM_MACHINE_PROC_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp_webd {

// Reads the whole of the file at `path` into `text`, at most `limit` bytes;
// false when it cannot be opened or read, or is longer.
bool ReadProcText(const char* path, size_t limit, std::string& text);

// Parses the decimal number at the start of `text` (after spaces), moving
// `text` past it; false when there is none or it does not fit 64 bits.
bool TakeNumber(std::string_view& text, uint64_t& value);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_MACHINE_PROC_TEXT_H_
