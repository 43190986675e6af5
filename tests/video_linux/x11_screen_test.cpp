#include "video/x11/x11_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/x_server.h"
#include "video/linux/frame_converter.h"
#include "video_test_support.h"

namespace pavo {
namespace {

constexpr int width = 320;
constexpr int height = 240;
constexpr DisplayRect screenRect{0, 0, width, height};

// Reads the screen on a connection of its own: what a capture that reads every row would see.
Bytes wholeRead(bool embeddedCursor) {
  auto screen = X11Screen::open(0, screenRect, embeddedCursor);
  if (!screen) return {};
  (*screen)->waitForChange(0, -1);  // where the pointer is
  auto picture = (*screen)->grab();
  if (!picture || !*picture) return {};
  FrameConverter converter(width, height);
  return converter.convert(**picture, 0)->pixels;
}

// Waits for the screen to report the painter's change, then grabs and converts it.
SharedFrame nextFrame(X11Screen& screen, FrameConverter& converter,
                      std::optional<RowSpan>* changed = nullptr) {
  for (int tries = 0; tries < 50 && !screen.waitForChange(0.1, -1); ++tries) {
  }
  auto picture = screen.grab();
  if (!picture || !*picture) return nullptr;
  if (changed != nullptr) *changed = (*picture)->changedRows;
  return converter.convert(**picture, 0);
}

class X11ScreenTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_TRUE(painter.connected()); }

  testing::XServer server{width, height};
  testing::XPainter painter;
};

// Rows outside the damage are kept from earlier reads, in the screen's image and in each pooled
// frame, which comes back holding an older picture; with the cursor drawn in, it moves without
// leaving a trace. Every frame must still be what a whole read sees.
TEST_P(X11ScreenTest, ReadingOnlyTheDamagedRowsGivesTheWholePicture) {
  const bool embeddedCursor = GetParam();
  auto screen = X11Screen::open(0, screenRect, embeddedCursor);
  ASSERT_TRUE(screen) << screen.error().message;
  FrameConverter converter(width, height);
  painter.fill(30, 60, 90);
  painter.warpPointer(50, 50);
  std::optional<RowSpan> changed = RowSpan{};
  std::vector<SharedFrame> held{nextFrame(**screen, converter, &changed)};
  ASSERT_TRUE(held.back());
  EXPECT_EQ(changed, std::nullopt) << "the first read is whole";

  struct Step {
    int x, y, w, h;
    std::uint32_t rgb;
    int pointerX, pointerY;
  } steps[] = {{10, 100, 40, 20, 0xff0000, 50, 50},
               {200, 30, 50, 9, 0x00ff00, 60, 180},
               {0, 200, 320, 40, 0x0000ff, 60, 180},
               {150, 101, 3, 3, 0xffffff, 300, 10},
               {5, 5, 10, 10, 0x808080, 300, 10}};
  for (const Step& step : steps) {
    painter.fillRect(step.x, step.y, step.w, step.h, step.rgb);
    painter.warpPointer(step.pointerX, step.pointerY);
    SharedFrame frame = nextFrame(**screen, converter, &changed);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(changed);
    EXPECT_LE(changed->top, step.y);
    EXPECT_GE(changed->bottom, step.y + step.h);
    if (!embeddedCursor) {
      EXPECT_LE(changed->bottom - changed->top, step.h) << step.y;
    }
    EXPECT_TRUE(frame->pixels == wholeRead(embeddedCursor)) << "after the change at row " << step.y;
    // Two held, so the next frame is a pooled one filled two changes ago.
    held.push_back(std::move(frame));
    if (held.size() > 2) held.erase(held.begin());
  }
}

INSTANTIATE_TEST_SUITE_P(Cursor, X11ScreenTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Drawn" : "Apart"; });

}  // namespace
}  // namespace pavo
