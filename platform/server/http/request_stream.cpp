#include "platform/server/http/request_stream.h"

#include <algorithm>

#include "platform/server/http/request_head.h"

namespace kelp_webd {

namespace {

// Room for the method, the blanks and the version beside the longest target.
constexpr std::size_t kRequestLineExtra = 32;
// The longest line of a chunk's size with its extensions.
constexpr std::size_t kMaxChunkLine = 256;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

RequestStream::Stop RequestStream::refuse(Refusal refusal) {
  refusal_ = refusal;
  return Stop::kRefused;
}

bool RequestStream::AsksHead() const {
  return headMethod_ || (head_.size() >= 5 && head_.compare(0, 5, "HEAD ") == 0) ||
         request_.method == "HEAD";
}

// Takes one byte of a head; true when it ended the head, whole and
// accepted (a refusal is left in refusal_).
bool RequestStream::headByte(char c) {
  // Empty lines before a request line are skipped (RFC 9112 2.2): a line
  // end is CRLF or LF, so a CR alone there is a fault of the request line.
  if (head_.empty() && c == '\n') return false;
  if (head_ == "\r" && c == '\n') {
    head_.clear();
    return false;
  }
  head_ += c;
  if (head_.size() == 5) headMethod_ = head_ == "HEAD ";
  const std::size_t firstLine = head_.find('\n');
  if (firstLine == std::string::npos) {
    if (head_.size() > limits_.maxTarget + kRequestLineExtra) refuse(Refusal::kUriTooLong);
    return false;
  }
  // Blanks around a value and the CR of each line are not counted by the
  // header bound; they are bounded here, as a header line's count is.
  const std::size_t headerBytes = head_.size() - firstLine;
  if (headerBytes > 2 * limits_.maxHeaderBlock + 2 * limits_.maxHeaders) {
    refuse(Refusal::kHeadersTooLarge);
    return false;
  }
  if (c != '\n') return false;
  const std::size_t size = head_.size();
  const bool ended = (size >= 2 && head_[size - 2] == '\n') ||
                     (size >= 3 && head_[size - 2] == '\r' && head_[size - 3] == '\n');
  if (!ended) return false;
  request_ = Request();
  const Refusal refusal = ReadHead(head_, limits_, request_);
  if (refusal != Refusal::kNone) {
    refuse(refusal);
    return false;
  }
  head_.clear();
  switch (request_.framing) {
    case BodyFraming::kNone:
      state_ = State::kDone;
      break;
    case BodyFraming::kLength:
      left_ = request_.contentLength;
      state_ = left_ > 0 ? State::kLength : State::kDone;
      break;
    case BodyFraming::kChunked:
      state_ = State::kChunkSize;
      break;
  }
  return true;
}

// Takes one byte of a line of a chunked body's framing into head_; true
// when it ended the line (head_ then holds it without its line end).
bool RequestStream::lineByte(char c, std::size_t cap, Refusal tooLong) {
  if (c == '\n') {
    if (!head_.empty() && head_.back() == '\r') head_.pop_back();
    return true;
  }
  head_ += c;
  if (head_.size() > cap) refuse(tooLong);
  return false;
}

void RequestStream::endOfChunkSize() {
  // chunk-size [ BWS ";" extension ]: blanks only before an extension.
  const std::size_t semicolon = head_.find(';');
  std::size_t end = std::min(semicolon, head_.size());
  if (semicolon != std::string::npos) {
    while (end > 0 && isBlank(head_[end - 1]))
      --end;
  }
  const std::string digits = head_.substr(0, end);
  head_.clear();
  constexpr std::size_t kMaxHexDigits = 15;
  if (digits.empty() || digits.size() > kMaxHexDigits) {
    refuse(Refusal::kBadRequest);
    return;
  }
  uint64_t size = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) {
      refuse(Refusal::kBadRequest);
      return;
    }
    size = size * 16 + static_cast<uint64_t>(digit);
  }
  if (size == 0) {
    state_ = State::kTrailer;
    trailerLines_ = 0;
    trailerBytes_ = 0;
    return;
  }
  // A chunked body has no length up front: it is refused once it passes
  // the limit, rather than read on for nothing.
  if (!BodyFits(request_.body.size() + size, limits_)) {
    refuse(Refusal::kContentTooLarge);
    return;
  }
  left_ = size;
  state_ = State::kChunkData;
}

void RequestStream::endOfTrailerLine() {
  if (head_.empty()) {
    state_ = State::kDone;
    return;
  }
  HeaderLine field;
  const bool wellFormed =
      head_.find('\r') == std::string::npos && !isBlank(head_[0]) && ReadFieldLine(head_, field);
  trailerBytes_ += head_.size();
  head_.clear();
  if (!wellFormed) {
    refuse(Refusal::kBadRequest);
  } else if (++trailerLines_ > limits_.maxHeaders || trailerBytes_ > limits_.maxHeaderBlock) {
    refuse(Refusal::kHeadersTooLarge);
  }
}

std::size_t RequestStream::Feed(const char* data, std::size_t size, Stop& stop) {
  std::size_t at = 0;
  stop = Stop::kMore;
  if (refusal_ != Refusal::kNone) {
    stop = Stop::kRefused;
    return 0;
  }
  if (state_ == State::kDone) {
    stop = Stop::kComplete;
    return 0;
  }
  while (at < size) {
    switch (state_) {
      case State::kHead:
        if (headByte(data[at++])) {
          stop = Stop::kHead;
          return at;
        }
        break;
      case State::kLength:
      case State::kChunkData: {
        const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(left_, size - at));
        request_.body.append(data + at, take);
        at += take;
        left_ -= take;
        if (left_ == 0) state_ = state_ == State::kLength ? State::kDone : State::kChunkEnd;
        break;
      }
      case State::kChunkSize:
        if (lineByte(data[at++], kMaxChunkLine, Refusal::kBadRequest) &&
            refusal_ == Refusal::kNone) {
          endOfChunkSize();
        }
        break;
      case State::kChunkEnd:
        if (lineByte(data[at++], 1, Refusal::kBadRequest) && refusal_ == Refusal::kNone) {
          if (head_.empty()) {
            state_ = State::kChunkSize;
          } else {
            refuse(Refusal::kBadRequest);
          }
          head_.clear();
        }
        break;
      case State::kTrailer:
        if (lineByte(data[at++], limits_.maxHeaderBlock, Refusal::kHeadersTooLarge) &&
            refusal_ == Refusal::kNone) {
          endOfTrailerLine();
        }
        break;
      case State::kDone:
        break;
    }
    if (refusal_ != Refusal::kNone) {
      stop = Stop::kRefused;
      return at;
    }
    if (state_ == State::kDone) {
      stop = Stop::kComplete;
      return at;
    }
  }
  return at;
}

void RequestStream::Next() {
  state_ = State::kHead;
  head_.clear();
  headMethod_ = false;
  request_ = Request();
}

}  // namespace kelp_webd
