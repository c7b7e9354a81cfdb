// What an operation that can fail gives back: ok, or a message that names what
// failed and why, written for the user ("cannot write x.wav: No space left on
// device").
#pragma once

#include <cassert>
#include <string>
#include <utility>

namespace retrace {

class [[nodiscard]] Result {
 public:
  Result() = default;  // ok
  static Result failure(std::string message) {
    assert(!message.empty());
    Result r;
    r.ok_ = false;
    r.message_ = std::move(message);
    return r;
  }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& message() const { return message_; }

 private:
  bool ok_ = true;
  std::string message_;
};

}  // namespace retrace
