// A connection's bytes as they arrive, cut into requests: each head is read
// and judged whole (request_head.h), and each body is read by its framing
// into the request, so that the next head is found where the body ends.
#ifndef KELP_PLATFORM_SERVER_HTTP_REQUEST_STREAM_H_
#define KELP_PLATFORM_SERVER_HTTP_REQUEST_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/server/http/limits.h"
#include "platform/server/http/refusals.h"
#include "platform/server/http/request.h"

namespace kelp_webd {

class RequestStream {
 public:
  // Where a Feed stopped.
  enum class Stop {
    kMore,      // every byte given was read; the request needs more
    kHead,      // a head was read whole and accepted: Current() holds it
    kComplete,  // the current request's body has ended: Current() is whole
    kRefused,   // the bytes broke a rule: Refused() says which
  };

  explicit RequestStream(const Limits& limits) : limits_(limits) {}

  // Reads from `data` up to the next stop; returns how many bytes it read.
  // After kRefused it reads nothing more.
  std::size_t Feed(const char* data, std::size_t size, Stop& stop);
  // After kComplete: the next bytes begin a new request.
  void Next();

  // The request being read; whole after kComplete.
  Request& Current() { return request_; }
  // kNone, or the refusal that stopped the stream.
  Refusal Refused() const { return refusal_; }
  // Whether bytes of a head have arrived (empty lines before it aside).
  bool InHead() const { return state_ == State::kHead && !head_.empty(); }
  // Whether the request line has arrived whole (or the request is past its head).
  bool RequestLineWhole() const {
    return state_ != State::kHead || head_.find('\n') != std::string::npos;
  }
  // Whether the request being read (or the refused one) was sent as HEAD,
  // as far as its first line tells: its answer then carries no content.
  bool AsksHead() const;

 private:
  enum class State { kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailer, kDone };

  Stop refuse(Refusal refusal);
  bool headByte(char c);
  bool lineByte(char c, std::size_t cap, Refusal tooLong);
  void endOfChunkSize();
  void endOfTrailerLine();

  const Limits& limits_;
  State state_ = State::kHead;
  std::string head_;   // the head so far; a line of a chunked body's framing
  uint64_t left_ = 0;  // bytes of a body or a chunk still to come
  std::size_t trailerLines_ = 0;
  std::size_t trailerBytes_ = 0;
  bool headMethod_ = false;  // the head began "HEAD "
  Request request_;
  Refusal refusal_ = Refusal::kNone;
};

// Whether a body of `size` bytes is within the limit.
inline bool BodyFits(uint64_t size, const Limits& limits) {
  return size <= limits.maxBody;
}

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_HTTP_REQUEST_STREAM_H_
