#include "socket_tap.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "answer.h"

namespace kelp_webd {

namespace {

// Descriptors below this are tapped: far above the descriptors the server
// raises its limit to (1120 for the defaults), in 512 KiB of zeroed memory
// that is never touched past the highest descriptor used.
constexpr int kMaxTapped = 65536;
std::atomic<TappedConnection*> gTapped[kMaxTapped];

using RecvFunction = ssize_t (*)(int, void*, size_t, int);

RecvFunction realRecv() {
  static const auto real = reinterpret_cast<RecvFunction>(dlsym(RTLD_NEXT, "recv"));
  return real;
}

}  // namespace

long TappedConnection::Received(int fd, char* buffer, std::size_t size, long got) {
  const int received = errno;
  fd_ = fd;
  if (got > 0 && stream_.Refused() == Refusal::kNone) {
    ConnectionWatch::Begun(watch_);
    stream_.Feed(buffer, static_cast<std::size_t>(got), pass_);
    if (stream_.Refused() != Refusal::kNone) {
      // Nothing of the refused request goes on; what was handed over
      // already of it (its head, when the fault lies in its body) is the
      // request the library is on.
      const uint64_t from = std::max(stream_.RefusedFrom(), given_);
      pass_.resize(static_cast<std::size_t>(from - given_));
    }
  }
  if (!pass_.empty()) {
    const std::size_t give = std::min(size, pass_.size());
    std::memcpy(buffer, pass_.data(), give);
    pass_.erase(0, give);
    given_ += give;
    return static_cast<long>(give);
  }
  if (stream_.Refused() != Refusal::kNone) {
    // An earlier request still being answered: the refusal goes out once
    // it has been (Completed).
    if (stream_.RefusedAt() > completed_) {
      errno = EAGAIN;
      return -1;
    }
    sendRefusal();
    return 0;
  }
  if (got > 0) {
    errno = EAGAIN;
    return -1;
  }
  errno = received;
  return got;
}

void TappedConnection::Completed() {
  ++completed_;
  answered_ = false;
  // The library waits for bytes that will not come: the refused request's
  // answer goes out now, and the connection ends.
  if (stream_.Refused() != Refusal::kNone && stream_.RefusedAt() == completed_ && pass_.empty()) {
    sendRefusal();
  }
}

void TappedConnection::sendRefusal() {
  if (refusalSent_ || fd_ < 0) return;
  refusalSent_ = true;
  if (!answered_) {
    const std::string bytes = AnswerBytes(Refuse(stream_.Refused()));
    // A short answer on a socket whose earlier answers were all taken:
    // one send takes it whole.
    static_cast<void>(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }
  // The library's next read finds the end, and it closes the connection.
  shutdown(fd_, SHUT_RDWR);
}

bool Tap(int fd, TappedConnection* connection) {
  if (fd < 0 || fd >= kMaxTapped) return false;
  gTapped[fd].store(connection, std::memory_order_release);
  return true;
}

void Untap(int fd) {
  if (fd >= 0 && fd < kMaxTapped) gTapped[fd].store(nullptr, std::memory_order_release);
}

}  // namespace kelp_webd

// The C library's recv(), as every library of the process calls it. A
// socket the tap holds is read through its connection's stream; any other
// is left alone.
// glibc declares it with reserved parameter names of its own.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  const kelp_webd::RecvFunction real = kelp_webd::realRecv();
  const ssize_t got = real(fd, buffer, size, flags);
  if (fd < 0 || fd >= kelp_webd::kMaxTapped || (flags & MSG_PEEK) != 0) return got;
  kelp_webd::TappedConnection* connection = kelp_webd::gTapped[fd].load(std::memory_order_acquire);
  if (connection == nullptr) return got;
  return connection->Received(fd, static_cast<char*>(buffer), size, got);
}
