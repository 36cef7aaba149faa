#pragma once
// Where a window front puts its main window: its size kept between runs
// for each scale factor (a size chosen at scale 2 means nothing at 1), and
// a place where the whole window, frame and title bar included, lies within
// the screen's work area. Pure functions; sizes are in the toolkit's
// device-independent pixels.

#include <optional>
#include <string>

namespace fw {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(PixelSize, PixelSize) = default;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What the frame adds around the window's content on each side.
struct FrameMargins {
  int left = 0;
  int top = 0;  // the title bar
  int right = 0;
  int bottom = 0;
};

// The size kept for this scale factor in the text of the size file (lines
// "SCALE WIDTH HEIGHT"; an older line "WIDTH HEIGHT" was kept at scale 1).
// None when there is none or it is not a sensible size.
std::optional<PixelSize> KeptWindowSize(const std::string& fileText, double scale);

// The file's text with the size for this scale factor set, those of other
// scale factors kept.
std::string WithKeptWindowSize(const std::string& fileText, double scale, PixelSize size);

// The content's place: the wanted size, but no larger than the work area
// leaves once the frame is counted, and no smaller than minimum; centred in
// the work area, so that the frame lies within it whenever the minimum does.
PixelRect FitWindowToWorkArea(PixelSize wanted, PixelSize minimum, FrameMargins frame, PixelRect workArea);

}  // namespace fw
