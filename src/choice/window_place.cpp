/*
 * Turns a saved size file and a screen's work area into the main window's size and place.
 * ParseLines is the one reader of the file: KeptWindowSize takes its size for the scale asked, and
 * WithKeptWindowSize drops every line for that scale, appends the new size and writes all lines
 * back, so an older "WIDTH HEIGHT" line is written again as a scale-1 line. A line whose width or
 * height lies outside 100 to 20000 is skipped when read and never written.
 */
#include "choice/window_place.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace fw {
namespace {

constexpr int kSmallest = 100;
constexpr int kLargest = 20000;

bool Sensible(PixelSize size) {
  return size.width >= kSmallest && size.width <= kLargest && size.height >= kSmallest &&
         size.height <= kLargest;
}

// Scale factors are compared to two decimals: 1.25 and 1.2500001 are one.
long ScaleKey(double scale) { return std::lround(scale * 100.0); }

struct Line {
  long scaleKey;
  PixelSize size;
};

std::vector<Line> ParseLines(const std::string& fileText) {
  std::vector<Line> lines;
  std::istringstream in(fileText);
  std::string text;
  // A line is kept only when all its fields are numbers: a token such as "800px" stops the reading
  // before the end of the line, eof stays unset and the line is skipped; an empty line gives no
  // numbers and fails the count.
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    std::vector<double> numbers;
    for (double number = 0; fields >> number;) numbers.push_back(number);
    if (!fields.eof()) continue;
    if (numbers.size() == 2) numbers.insert(numbers.begin(), 1.0);  // kept before scale factors counted
    if (numbers.size() != 3 || numbers[0] <= 0 || numbers[0] > 16) continue;
    // Fractions are cut off: 800.7 becomes 800.
    const PixelSize size{static_cast<int>(numbers[1]), static_cast<int>(numbers[2])};
    if (Sensible(size)) lines.push_back({ScaleKey(numbers[0]), size});
  }
  return lines;
}

}  // namespace

std::optional<PixelSize> KeptWindowSize(const std::string& fileText, double scale) {
  if (fileText.size() > 4096) return std::nullopt;
  std::optional<PixelSize> kept;
  for (const Line& line : ParseLines(fileText)) {
    // Later lines overwrite earlier ones, so of two lines for one scale the last is used.
    if (line.scaleKey == ScaleKey(scale)) kept = line.size;
  }
  return kept;
}

std::string WithKeptWindowSize(const std::string& fileText, double scale, PixelSize size) {
  std::vector<Line> lines = fileText.size() > 4096 ? std::vector<Line>{} : ParseLines(fileText);
  std::erase_if(lines, [&](const Line& line) { return line.scaleKey == ScaleKey(scale); });
  if (Sensible(size)) lines.push_back({ScaleKey(scale), size});
  std::ostringstream out;
  for (const Line& line : lines) {
    // The key is written back as a decimal: 125 gives "1.25", 105 gives "1.05" through the padding
    // zero, 200 gives "2".
    out << line.scaleKey / 100;
    if (line.scaleKey % 100 != 0) out << '.' << (line.scaleKey % 100 < 10 ? "0" : "") << line.scaleKey % 100;
    out << ' ' << line.size.width << ' ' << line.size.height << '\n';
  }
  return out.str();
}

PixelRect FitWindowToWorkArea(PixelSize wanted, PixelSize minimum, FrameMargins frame, PixelRect workArea) {
  const int roomWidth = workArea.width - frame.left - frame.right;
  const int roomHeight = workArea.height - frame.top - frame.bottom;
  PixelRect rect;
  // The minimum is applied after the room, so it wins when the room is smaller. Example: work area
  // 1920 by 1040, frame 8, 31, 8, 8, wanted 2000 by 1200: room 1904 by 1001, content 1904 by 1001,
  // outer size fills the area, so x is 8 and y is 31.
  rect.width = std::max(std::min(wanted.width, roomWidth), minimum.width);
  rect.height = std::max(std::min(wanted.height, roomHeight), minimum.height);
  const int outerWidth = rect.width + frame.left + frame.right;
  const int outerHeight = rect.height + frame.top + frame.bottom;
  // Centred; a window larger than the area keeps its title bar on the screen.
  rect.x = workArea.x + std::max(0, (workArea.width - outerWidth) / 2) + frame.left;
  rect.y = workArea.y + std::max(0, (workArea.height - outerHeight) / 2) + frame.top;
  return rect;
}

}  // namespace fw
