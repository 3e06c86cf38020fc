// A page's text handed on in pieces: the same text whatever the pieces, in
// pieces of at least kPiece bytes but the last (and what was held before a
// large text, which is passed on whole, not copied).
#include "host/report/page_out.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tessic::report::page_out;
using tessic::report::page_sink;

TEST(PageOut, HandsOnTheSameTextInPiecesOfAtLeastItsSize) {
  constexpr std::size_t k = page_out::kPiece;
  struct row {
    const char* name;
    std::vector<std::size_t> appends;  // lengths appended in turn
  };
  for (const row& r : {row{"nothing", {}}, row{"small", {1, 2, 3}}, row{"just under", {k - 1}},
                       row{"exactly", {k}}, row{"large then small", {3 * k + 5, 7}},
                       row{"small then large", {10, 2 * k, 10}}, row{"many small", std::vector<std::size_t>(5000, 97)}}) {
    SCOPED_TRACE(r.name);
    std::string expected, got;
    std::vector<std::size_t> pieces;
    const page_sink sink = [&](std::string_view p) {
      got += p;
      pieces.push_back(p.size());
    };
    {
      page_out out(sink);
      char c = 'a';
      for (const std::size_t n : r.appends) {
        const std::string text(n, c);
        c = c == 'z' ? 'a' : static_cast<char>(c + 1);
        expected += text;
        out += text;
      }
      out.flush();
      out.flush();  // nothing more
    }
    EXPECT_EQ(got, expected);
    // A short piece only at the end or just before a large text passed on whole.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
      EXPECT_TRUE(pieces[i] >= k || pieces[i + 1] >= k) << "piece " << i;
    for (const std::size_t p : pieces) EXPECT_GT(p, 0u);
  }
}

TEST(PageOut, TheSinksFailurePassesThrough) {
  const page_sink sink = [](std::string_view) { throw std::runtime_error("disk full"); };
  page_out out(sink);
  out += "short";  // held
  EXPECT_THROW(out += std::string(page_out::kPiece, 'x'), std::runtime_error);
}

}  // namespace
