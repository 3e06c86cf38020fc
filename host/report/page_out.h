// Text of a page handed on in pieces as it is made, so that a page (6 MB
// for 8 hours of calls) or one of its drawings is never held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessic::report {

using page_sink = std::function<void(std::string_view)>;

class page_out {
 public:
  // Pieces of kPiece bytes or more go to sink as they fill; a text of that
  // size or more goes on whole, not copied (after what was held). The sink's
  // exceptions pass through. The sink must outlive this.
  explicit page_out(const page_sink& sink);
  page_out(const page_out&) = delete;
  page_out& operator=(const page_out&) = delete;

  page_out& operator+=(std::string_view text) {
    if (text.size() >= kPiece) {  // a whole drawing: on as it is, not copied
      flush();
      sink_(text);
      return *this;
    }
    held_ += text;
    if (held_.size() >= kPiece) flush();
    return *this;
  }
  // Hands on what is held (the end of the text).
  void flush();

  static constexpr std::size_t kPiece = 64 * 1024;

 private:
  const page_sink& sink_;
  std::string held_;
};

}  // namespace tessic::report
