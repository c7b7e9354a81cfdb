// The clocks' conversions against the plain 128-bit sums they replace, over
// the instants a show and a long loop reach and the edges of each quotient.
#include <gtest/gtest.h>

#include <cstdint>

#include "pc/machine.h"

namespace retrace::pc {
namespace {

struct Scale {
  std::uint64_t b, c;
};

TEST(MulDiv, EqualsTheWideSumForEveryRateOfTheClocks) {
  const Scale scales[] = {{40'000'000u, 1007u},
                          {1007u, 40'000'000u},
                          {kPicosPerSecond, kTimerInputHz},
                          {kAudioRate, kPicosPerSecond},
                          {48'000u, kPicosPerSecond}};
  const std::uint64_t hour = 3600 * kPicosPerSecond;
  for (const Scale& s : scales) {
    for (std::uint64_t a : {std::uint64_t{0}, std::uint64_t{1}, s.c - 1, s.c, s.c + 1, 7 * s.c - 1, hour / 7, hour,
                            100 * hour + 12345, std::uint64_t{1} << 40}) {
      const unsigned __int128 wide = static_cast<unsigned __int128>(a) * s.b;
      SCOPED_TRACE(testing::Message() << a << " * " << s.b << " / " << s.c);
      EXPECT_EQ(mulDiv(a, s.b, s.c), static_cast<std::uint64_t>(wide / s.c));
      EXPECT_EQ(mulDivUp(a, s.b, s.c), static_cast<std::uint64_t>((wide + s.c - 1) / s.c));
    }
  }
}

}  // namespace
}  // namespace retrace::pc
