#include "request_stream.h"

#include <algorithm>

#include "request_head.h"

namespace kelp_webd {

namespace {

// Room for the method, the blanks and the version beside the longest target.
constexpr std::size_t kRequestLineExtra = 32;
// The longest line of a chunk's size with its extensions.
constexpr std::size_t kMaxChunkLine = 256;

}  // namespace

void RequestStream::refuse(Refusal refusal, std::size_t at) {
  refusal_ = refusal;
  refusedAt_ = at;
  // A refused head was never passed on; a body's request began at its head.
  refusedFrom_ = at == accepted_ ? passed_ + pass_->size() : headFrom_;
}

// Takes one byte of a head; true when it ended the head. The head is held
// until it is whole: the library reads each header line as it arrives and
// answers some faults itself, so it must see none of a refused head.
bool RequestStream::headByte(char c, std::string& pass) {
  // Empty lines before a request line are skipped (RFC 9112 2.2); they are
  // passed on, since the library skips them too.
  if (head_.empty() && (c == '\r' || c == '\n')) {
    pass += c;
    return false;
  }
  head_ += c;
  const std::size_t firstLine = head_.find('\n');
  if (firstLine == std::string::npos) {
    if (head_.size() > limits_.maxTarget + kRequestLineExtra)
      refuse(Refusal::kUriTooLong, accepted_);
    return false;
  }
  // Blanks around a value and the CR of each line are not counted by the
  // header bound; they are bounded here, as a header line's count is.
  const std::size_t headerBytes = head_.size() - firstLine;
  if (headerBytes > 2 * limits_.maxHeaderBlock + 2 * limits_.maxHeaders) {
    refuse(Refusal::kHeadersTooLarge, accepted_);
    return false;
  }
  if (c != '\n') return false;
  const std::size_t size = head_.size();
  const bool ended = (size >= 2 && head_[size - 2] == '\n') ||
                     (size >= 3 && head_[size - 2] == '\r' && head_[size - 3] == '\n');
  if (!ended) return false;
  Request request;
  const Refusal refusal = ReadHead(head_, limits_, request);
  if (refusal != Refusal::kNone) {
    refuse(refusal, accepted_);
    return true;
  }
  headFrom_ = passed_ + pass.size();
  pass += head_;
  head_.clear();
  ++accepted_;
  switch (request.framing) {
    case BodyFraming::kNone:
      break;
    case BodyFraming::kLength:
      left_ = request.contentLength;
      if (left_ > 0) state_ = State::kLength;
      break;
    case BodyFraming::kChunked:
      state_ = State::kChunkSize;
      bodySize_ = 0;
      break;
  }
  ready_.push_back(std::move(request));
  return true;
}

// Takes one byte of a line of a chunked body's framing into head_, and
// into raw_ as sent; true when it ended the line (head_ then holds it
// without its line end). The line is passed on only once it is read and
// found well formed, as a head is.
bool RequestStream::lineByte(char c, std::size_t cap, Refusal tooLong) {
  raw_ += c;
  if (c == '\n') {
    if (!head_.empty() && head_.back() == '\r') head_.pop_back();
    return true;
  }
  head_ += c;
  if (head_.size() > cap) refuse(tooLong, accepted_ - 1);
  return false;
}

void RequestStream::endOfChunkSize() {
  const std::string line = head_.substr(0, head_.find(';'));
  head_.clear();
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
    --end;
  constexpr std::size_t kMaxHexDigits = 15;
  if (end == 0 || end > kMaxHexDigits) {
    refuse(Refusal::kBadRequest, accepted_ - 1);
    return;
  }
  uint64_t size = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = line[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) {
      refuse(Refusal::kBadRequest, accepted_ - 1);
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
  bodySize_ += size;
  if (bodySize_ > limits_.maxBody) {
    refuse(Refusal::kContentTooLarge, accepted_ - 1);
    return;
  }
  left_ = size;
  state_ = State::kChunkData;
}

void RequestStream::endOfTrailerLine() {
  if (head_.empty()) {
    state_ = State::kHead;
    return;
  }
  HeaderLine field;
  const bool wellFormed = head_.find('\r') == std::string::npos && head_[0] != ' ' &&
                          head_[0] != '\t' && ReadFieldLine(head_, field);
  trailerBytes_ += head_.size();
  head_.clear();
  if (!wellFormed) {
    refuse(Refusal::kBadRequest, accepted_ - 1);
  } else if (++trailerLines_ > limits_.maxHeaders || trailerBytes_ > limits_.maxHeaderBlock) {
    refuse(Refusal::kHeadersTooLarge, accepted_ - 1);
  }
}

void RequestStream::Feed(const char* data, std::size_t size, std::string& pass) {
  const std::size_t before = pass.size();
  passed_ -= before;  // positions below count `pass` from its start
  pass_ = &pass;
  std::size_t at = 0;
  while (at < size && refusal_ == Refusal::kNone) {
    switch (state_) {
      case State::kHead:
        headByte(data[at++], pass);
        break;
      case State::kLength:
      case State::kChunkData: {
        const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(left_, size - at));
        pass.append(data + at, take);
        at += take;
        left_ -= take;
        if (left_ == 0) state_ = state_ == State::kLength ? State::kHead : State::kChunkEnd;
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
            refuse(Refusal::kBadRequest, accepted_ - 1);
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
    }
    if (refusal_ == Refusal::kNone && !raw_.empty() && raw_.back() == '\n') {
      pass += raw_;
      raw_.clear();
    }
  }
  passed_ += pass.size();
  pass_ = nullptr;
}

bool RequestStream::Take(Request& request) {
  if (ready_.empty()) return false;
  request = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

}  // namespace kelp_webd
