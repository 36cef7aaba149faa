// The main window's place: its size kept per scale factor, and the whole
// window, frame included, within the screen's work area.
#include <gtest/gtest.h>

#include "choice/window_place.h"

namespace {

using fw::PixelRect;
using fw::PixelSize;

TEST(WindowPlace, SizeKeptPerScaleFactor) {
  std::string file;
  file = fw::WithKeptWindowSize(file, 1.0, {700, 500});
  file = fw::WithKeptWindowSize(file, 2.0, {620, 430});
  file = fw::WithKeptWindowSize(file, 1.25, {680, 480});
  file = fw::WithKeptWindowSize(file, 1.0, {720, 520});  // replaces, keeps the others
  EXPECT_EQ(file, "2 620 430\n1.25 680 480\n1 720 520\n");
  EXPECT_TRUE(fw::KeptWindowSize(file, 1.0) == (PixelSize{720, 520}));
  EXPECT_TRUE(fw::KeptWindowSize(file, 2.0) == (PixelSize{620, 430}));
  EXPECT_TRUE(fw::KeptWindowSize(file, 1.2500001) == (PixelSize{680, 480}));
  EXPECT_FALSE(fw::KeptWindowSize(file, 1.5).has_value());

  // The single line of earlier versions was kept at scale 1; nonsense is ignored.
  EXPECT_TRUE(fw::KeptWindowSize("800 600\n", 1.0) == (PixelSize{800, 600}));
  EXPECT_FALSE(fw::KeptWindowSize("800 600\n", 2.0).has_value());
  for (const char* bad : {"", "2 50 600\n", "2 800 600 9\n", "x 800 600\n", "0 800 600\n", "2 800\n"}) {
    EXPECT_FALSE(fw::KeptWindowSize(bad, 2.0).has_value()) << bad;
  }
  EXPECT_EQ(fw::WithKeptWindowSize("junk\n1 800 600\n", 2.0, {10, 10}), "1 800 600\n");
}

TEST(WindowPlace, WholeWindowWithFrameFitsTheWorkArea) {
  // 1280x900 at scale 2 with a 30-pixel panel: 640x435 from y 15.
  const PixelRect work{0, 15, 640, 435};
  const fw::FrameMargins frame{2, 28, 2, 2};
  struct Row {
    const char* what;
    PixelSize wanted;
    PixelSize minimum;
    PixelRect expected;
  };
  const Row rows[] = {
      {"fits as wanted", {400, 300}, {300, 200}, {120, 15 + 52 + 28, 400, 300}},
      {"as tall as the screen", {640, 435}, {300, 200}, {2, 15 + 28, 636, 405}},
      {"larger than the screen", {2000, 2000}, {300, 200}, {2, 15 + 28, 636, 405}},
      {"minimum larger than the room: the title bar stays on the screen",
       {700, 500},
       {650, 420},
       {2, 15 + 28, 650, 420}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const PixelRect got = fw::FitWindowToWorkArea(row.wanted, row.minimum, frame, work);
    EXPECT_EQ(got.x, row.expected.x);
    EXPECT_EQ(got.y, row.expected.y);
    EXPECT_EQ(got.width, row.expected.width);
    EXPECT_EQ(got.height, row.expected.height);
    if (row.minimum.width <= 636 && row.minimum.height <= 405) {
      EXPECT_GE(got.y - frame.top, work.y);
      EXPECT_LE(got.y + got.height + frame.bottom, work.y + work.height);
      EXPECT_GE(got.x - frame.left, work.x);
      EXPECT_LE(got.x + got.width + frame.right, work.x + work.width);
    }
  }
}

}  // namespace
