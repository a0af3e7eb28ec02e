// The descriptors the server's limits need, fitted to RLIMIT_NOFILE.
#ifndef KELP_PLATFORM_SERVER_PROCESS_DESCRIPTORS_H_
#define KELP_PLATFORM_SERVER_PROCESS_DESCRIPTORS_H_

#include <cstdint>
#include <string>

#include "platform/server/routes/options.h"

namespace kelp_webd {

// Descriptors a connection may hold at once: its socket, and what a list
// call opens while it walks /proc (the folder, a task's folder, one file).
constexpr uint64_t kDescriptorsPerConnection = 4;
// Descriptors of the process besides its connections: standard streams,
// the listening socket, the library's wake-up channel, the modules' own.
constexpr uint64_t kDescriptorsBesides = 32;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// none of them is taken by a socket: a log line written to stderr would go
// to a client. Called before anything else is opened; false when /dev/null
// cannot be opened.
bool OpenStandardDescriptors();

// What `limits` needs of RLIMIT_NOFILE.
uint64_t DescriptorsNeeded(const Limits& limits);

// Raises the soft RLIMIT_NOFILE to DescriptorsNeeded(limits) when the hard
// limit allows; otherwise raises it to the hard limit and lowers the
// connection limits (both, in proportion) to what fits, so that accepting a
// connection never fails for want of a descriptor. Returns a line saying
// what was lowered, or an empty string when nothing was.
std::string FitDescriptors(Limits& limits);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_PROCESS_DESCRIPTORS_H_
