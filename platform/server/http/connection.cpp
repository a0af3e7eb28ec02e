#include "platform/server/http/connection.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <utility>

namespace kelp_webd {

namespace {

// Bytes of later requests held while one is answered: a pipelining client
// waits on its socket beyond this, not in the server's memory.
constexpr std::size_t kMaxPending = std::size_t{64} * 1024;

constexpr const char* kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the comma-separated `list` holds `token` (any case).
bool listHas(const std::string* list, const char* token) {
  if (list == nullptr) return false;
  const std::size_t size = std::strlen(token);
  std::size_t at = 0;
  while (at <= list->size()) {
    std::size_t end = list->find(',', at);
    if (end == std::string::npos) end = list->size();
    std::size_t from = at;
    while (from < end && ((*list)[from] == ' ' || (*list)[from] == '\t'))
      ++from;
    std::size_t to = end;
    while (to > from && ((*list)[to - 1] == ' ' || (*list)[to - 1] == '\t'))
      --to;
    if (to - from == size && strncasecmp(list->data() + from, token, size) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

Connection::Connection(const Limits& limits, Judge judge, Clock::time_point now, bool overflow)
    : limits_(limits),
      judge_(std::move(judge)),
      stream_(limits),
      overflow_(overflow),
      since_(now) {}

bool Connection::Reads() const {
  return state_ == State::kReading || (state_ != State::kClosed && pending_.size() < kMaxPending);
}

Standing Connection::Stand() const {
  if (state_ != State::kReading || stream_.RequestLineWhole()) return Standing::kKept;
  if (stream_.InHead()) return Standing::kShownLittle;
  return answeredOnce_ ? Standing::kIdle : Standing::kShownLittle;
}

void Connection::Received(const char* data, std::size_t size, Clock::time_point now, Actions& out) {
  if (state_ == State::kClosed || closeAfter_ || size == 0) return;
  sentAny_ = true;
  pending_.append(data, size);
  if (state_ == State::kReading) advance(now, out);
}

void Connection::Ended(Clock::time_point now, Actions& out) {
  ended_ = true;
  if (state_ == State::kReading) advance(now, out);
}

void Connection::close(bool linger, Actions& out) {
  state_ = State::kClosed;
  pending_.clear();
  Action action;
  action.kind = Action::Kind::kClose;
  action.linger = linger;
  out.push_back(std::move(action));
}

void Connection::write(Answer answer, bool close, Clock::time_point now, Actions& out) {
  closeAfter_ = close || answer.close || wantsClose_ || overflow_;
  if (closeAfter_) pending_.clear();
  const Persistence persistence = closeAfter_    ? Persistence::kClose
                                  : keepAlive10_ ? Persistence::kKeepAlive
                                                 : Persistence::kPersist;
  Action action;
  action.kind = Action::Kind::kWrite;
  action.head = AnswerHead(answer, persistence, std::time(nullptr));
  action.bodyless = asksHead_;
  action.answer = std::move(answer);
  out.push_back(std::move(action));
  state_ = State::kWriting;
  writeSince_ = now;
}

void Connection::advance(Clock::time_point now, Actions& out) {
  while (state_ == State::kReading) {
    RequestStream::Stop stop = RequestStream::Stop::kMore;
    const std::size_t read = stream_.Feed(pending_.data(), pending_.size(), stop);
    pending_.erase(0, read);
    if (stop == RequestStream::Stop::kMore) {
      // What the client sent whole has been answered; a part is not.
      if (ended_) close(false, out);
      return;
    }
    if (stop == RequestStream::Stop::kRefused) {
      asksHead_ = stream_.AsksHead();
      write(Refuse(stream_.Refused()), true, now, out);
      return;
    }
    Request& request = stream_.Current();
    if (stop == RequestStream::Stop::kHead) {
      asksHead_ = request.method == "HEAD";
      const std::string* connection = request.Header("Connection");
      if (request.version == "HTTP/1.0") {
        keepAlive10_ = listHas(connection, "keep-alive");
        wantsClose_ = !keepAlive10_;
      } else {
        keepAlive10_ = false;
        wantsClose_ = listHas(connection, "close");
      }
      Answer refusal;
      const Refusal judged = overflow_ ? Refusal::kUnavailable : judge_(request, refusal);
      if (judged != Refusal::kNone) {
        if (overflow_) refusal = Refuse(judged);
        // A body not read leaves the connection where no request begins.
        write(std::move(refusal), request.HasBody() || RowOf(judged).closes, now, out);
        stream_.Next();
        return;
      }
      const std::string* expect = request.Header("Expect");
      // Sent whether or not bytes of the body came with the head, so that
      // what the client sees never depends on how its bytes were cut.
      if (request.HasBody() && request.version == "HTTP/1.1" && expect != nullptr &&
          strcasecmp(expect->c_str(), "100-continue") == 0) {
        Action action;
        action.kind = Action::Kind::kInterim;
        action.head = kContinue;
        out.push_back(std::move(action));
      }
      continue;
    }
    // kComplete: the request is whole.
    Action action;
    action.kind = Action::Kind::kCall;
    action.request = std::move(request);
    stream_.Next();
    state_ = State::kCalling;
    out.push_back(std::move(action));
  }
}

void Connection::Answered(Answer answer, Clock::time_point now, Actions& out) {
  if (state_ != State::kCalling) return;
  write(std::move(answer), false, now, out);
}

void Connection::Written(Clock::time_point now, Actions& out) {
  if (state_ != State::kWriting) return;
  if (closeAfter_) {
    close(true, out);
    return;
  }
  answeredOnce_ = true;
  since_ = now;
  state_ = State::kReading;
  advance(now, out);
}

void Connection::Tick(Clock::time_point now, Actions& out) {
  std::chrono::milliseconds limit{0};
  Clock::time_point from = since_;
  switch (state_) {
    case State::kClosed:
    case State::kCalling:
      // A handler's own time is not bounded here: the module's call is.
      return;
    case State::kWriting:
      limit = limits_.answer;
      from = writeSince_;
      break;
    case State::kReading:
      limit = overflow_ ? limits_.overflowRequest : !sentAny_ ? limits_.firstByte : limits_.request;
      break;
  }
  if (now - from > limit) close(false, out);
}

}  // namespace kelp_webd
