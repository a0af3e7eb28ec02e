// A connection's bytes as they arrive, cut into requests: each head is read
// and judged whole (request_head.h) before a byte of it is passed on to the
// HTTP library, and each body is followed by its framing, so that the next
// head is found where the library will find it.
#ifndef KELP_PLATFORM_SERVER_REQUEST_STREAM_H_
#define KELP_PLATFORM_SERVER_REQUEST_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "refusals.h"
#include "request.h"
#include "server_limits.h"

namespace kelp_webd {

class RequestStream {
 public:
  explicit RequestStream(const Limits& limits) : limits_(limits) {}

  // Reads `size` bytes of the connection and appends to `pass` those that
  // may go on to the library: a head once it has arrived whole and been
  // accepted, a body as it comes. After a refusal nothing more passes.
  void Feed(const char* data, std::size_t size, std::string& pass);

  // Takes the oldest accepted head not yet taken; false when none is left.
  bool Take(Request& request);

  // kNone, or the refusal that stopped the stream.
  Refusal Refused() const { return refusal_; }
  // The number of the refused request, counted from 0 in the connection's
  // order: it comes after that many requests the library has seen whole.
  std::size_t RefusedAt() const { return refusedAt_; }
  // Where the refused request's bytes begin among all the bytes passed on
  // (counted from the connection's first): what lies past it is the
  // refused request's, and never goes to the library.
  uint64_t RefusedFrom() const { return refusedFrom_; }
  // Whether bytes of a request have arrived that the library has not yet
  // been given a whole head of.
  bool InHead() const { return state_ == State::kHead && !head_.empty(); }

 private:
  enum class State { kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailer };

  void refuse(Refusal refusal, std::size_t at);
  bool headByte(char c, std::string& pass);
  bool lineByte(char c, std::size_t cap, Refusal tooLong);
  void endOfChunkSize();
  void endOfTrailerLine();

  const Limits& limits_;
  State state_ = State::kHead;
  std::string head_;   // the head so far; a line of a chunked body's framing
  std::string raw_;    // that line as sent, its line end included
  uint64_t left_ = 0;  // bytes of a body or a chunk still to come
  uint64_t bodySize_ = 0;
  std::size_t trailerLines_ = 0;
  std::size_t trailerBytes_ = 0;
  std::size_t accepted_ = 0;  // heads accepted so far
  std::deque<Request> ready_;
  Refusal refusal_ = Refusal::kNone;
  std::size_t refusedAt_ = 0;
  uint64_t refusedFrom_ = 0;
  uint64_t passed_ = 0;                // bytes passed on before this Feed
  uint64_t headFrom_ = 0;              // where the last accepted head begins among them
  const std::string* pass_ = nullptr;  // this Feed's output
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_REQUEST_STREAM_H_
