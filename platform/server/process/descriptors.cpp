#include "platform/server/process/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelp_webd {

bool OpenStandardDescriptors() {
  constexpr int kStandard = 3;
  for (int fd = 0; fd < kStandard; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, since those below are open.
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0) return false;
    if (opened != fd) {
      close(opened);
      return false;
    }
  }
  return true;
}

uint64_t DescriptorsNeeded(const Limits& limits) {
  // An overflow connection is only answered 503: its socket is all it holds.
  return kDescriptorsBesides + uint64_t{limits.connections} * kDescriptorsPerConnection +
         limits.overflowConnections + limits.spareConnections;
}

std::string FitDescriptors(Limits& limits) {
  rlimit current{};
  if (getrlimit(RLIMIT_NOFILE, &current) != 0) return "";
  const uint64_t needed = DescriptorsNeeded(limits);
  if (current.rlim_cur == RLIM_INFINITY || current.rlim_cur >= needed) return "";
  rlimit raised = current;
  // `needed` is a few thousand: it fits rlim_t on either word size.
  raised.rlim_cur = static_cast<rlim_t>(
      current.rlim_max == RLIM_INFINITY ? needed : std::min<uint64_t>(needed, current.rlim_max));
  if (raised.rlim_cur > current.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    raised = current;
  }
  const uint64_t have = raised.rlim_cur;
  if (have >= needed) return "";
  const unsigned wanted = limits.connections;
  const unsigned wantedOverflow = limits.overflowConnections;
  const uint64_t room = have > kDescriptorsBesides ? have - kDescriptorsBesides : 0;
  // Both bands shrink by the same factor; at least one connection is served.
  const uint64_t perWanted = uint64_t{wanted} * kDescriptorsPerConnection + wantedOverflow;
  limits.connections = static_cast<unsigned>(std::max<uint64_t>(1, room * wanted / perWanted));
  limits.overflowConnections = static_cast<unsigned>(room * wantedOverflow / perWanted);
  return "the descriptor limit (" + std::to_string(have) + ", " + std::to_string(needed) +
         " wanted) allows " + std::to_string(limits.connections) + " connections and " +
         std::to_string(limits.overflowConnections) + " in the overflow band, not " +
         std::to_string(wanted) + " and " + std::to_string(wantedOverflow);
}

}  // namespace kelp_webd
