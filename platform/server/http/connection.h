// One connection's life, apart from its socket: fed the bytes that arrive,
// the clock and the completions of what it asked for, it says what to do
// next (write these bytes, call this route, close). Requests are read and
// answered in order, one at a time; nothing is read after a close.
#ifndef KELP_PLATFORM_SERVER_HTTP_CONNECTION_H_
#define KELP_PLATFORM_SERVER_HTTP_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/server/http/answer.h"
#include "platform/server/http/limits.h"
#include "platform/server/http/refusals.h"
#include "platform/server/http/request.h"
#include "platform/server/http/request_stream.h"

namespace kelp_webd {

using Clock = std::chrono::steady_clock;

// One thing a connection asks of the server.
struct Action {
  enum class Kind {
    kWrite,    // send `head`, then `answer`'s body unless `bodyless`
    kInterim,  // send `head` (100 Continue); no completion is awaited
    kCall,     // answer `request`, then call Answered
    kClose,    // end the connection: `linger` after an answer, so that it arrives whole
  };
  Kind kind = Kind::kWrite;
  std::string head;
  Answer answer;
  bool bodyless = false;
  Request request;
  bool linger = false;
};
using Actions = std::vector<Action>;

// Judges a request whose head has arrived whole: kNone to serve it, or a
// refusal, with its answer in `answer`.
using Judge = std::function<Refusal(const Request& request, Answer& answer)>;

// How readily a connection gives up its place for a new one.
enum class Standing {
  kShownLittle,  // nothing sent, or less than a whole request line
  kIdle,         // answered, and nothing of a next request since
  kKept,         // a request line or more, or being answered: never closed for room
};

class Connection {
 public:
  // A connection opened at `now`; `overflow`: beyond the served places, so
  // that its request is answered 503 and it is closed.
  Connection(const Limits& limits, Judge judge, Clock::time_point now, bool overflow);

  // Bytes that arrived.
  void Received(const char* data, std::size_t size, Clock::time_point now, Actions& out);
  // The client sent its end: what it sent whole is still answered.
  void Ended(Clock::time_point now, Actions& out);
  // The answer of the call asked for.
  void Answered(Answer answer, Clock::time_point now, Actions& out);
  // The last kWrite has been sent.
  void Written(Clock::time_point now, Actions& out);
  // The clock moved: cuts a request, an idle wait or an answer that takes too long.
  void Tick(Clock::time_point now, Actions& out);

  // Whether more bytes are welcome: false while a request is answered and
  // the next one's bytes already wait, so that a client cannot queue more.
  bool Reads() const;
  bool Closed() const { return state_ == State::kClosed; }
  bool Overflow() const { return overflow_; }
  Standing Stand() const;
  // Since when it stands as it does: its opening, or its last answer.
  Clock::time_point Since() const { return since_; }

 private:
  enum class State { kReading, kCalling, kWriting, kClosed };

  void advance(Clock::time_point now, Actions& out);
  void write(Answer answer, bool close, Clock::time_point now, Actions& out);
  void close(bool linger, Actions& out);

  const Limits& limits_;
  Judge judge_;
  RequestStream stream_;
  State state_ = State::kReading;
  bool overflow_;
  std::string pending_;  // bytes received, not yet read
  bool sentAny_ = false;
  bool answeredOnce_ = false;
  bool ended_ = false;        // the client sent its end
  bool closeAfter_ = false;   // the answer being written is the last
  bool asksHead_ = false;     // the request being answered was a HEAD
  bool wantsClose_ = false;   // it asked for the close, or is HTTP/1.0 without keep-alive
  bool keepAlive10_ = false;  // HTTP/1.0 with keep-alive
  Clock::time_point since_;   // the opening, or the last answer sent
  Clock::time_point writeSince_;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_HTTP_CONNECTION_H_
