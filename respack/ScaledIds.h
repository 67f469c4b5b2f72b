#pragma once
// Bitmaps drawn for a display scale other than 100 %. Such a bitmap carries
// the id of its 100 % bitmap with the scale in percent in bits 16 to 27:
// 0x10001003 drawn at 150 % is 0x10961003 (150 = 0x096), at 200 %
// 0x10C81003. Every bitmap id the library names has zeros there, so the
// range is free, and a reader that knows nothing of scales simply sees more
// bitmaps. In a source folder the same bitmap is written 0x10001003@150.

#include <cstdint>

namespace respack {

constexpr int kMinScalePercent = 101;
constexpr int kMaxScalePercent = 0xFFF;  // what 12 bits hold
// The scales the default package draws its skin at besides 100 %.
constexpr int kDrawnScales[] = {150, 200};

constexpr bool IsUnscaledBitmapId(int32_t id) { return (static_cast<uint32_t>(id) & 0x0FFF0000u) == 0; }

// The id of bitmap `id` (a 100 % id) drawn at percent (101 to 4095).
constexpr int32_t ScaledBitmapId(int32_t id, int percent) {
  return static_cast<int32_t>((static_cast<uint32_t>(id) & 0xF000FFFFu) |
                              (static_cast<uint32_t>(percent & 0xFFF) << 16));
}

// The scale a bitmap id names (100 for a plain id) and its 100 % id.
constexpr int ScaleOfBitmapId(int32_t id) {
  const int percent = static_cast<int>((static_cast<uint32_t>(id) >> 16) & 0xFFFu);
  return percent == 0 ? 100 : percent;
}
constexpr int32_t BaseBitmapId(int32_t id) { return static_cast<int32_t>(static_cast<uint32_t>(id) & 0xF000FFFFu); }

static_assert(ScaledBitmapId(0x10001003, 150) == 0x10961003, "150 % of the user face");
static_assert(ScaledBitmapId(0x10001003, 200) == 0x10C81003, "200 % of the user face");
static_assert(ScaleOfBitmapId(0x10C81003) == 200 && BaseBitmapId(0x10C81003) == 0x10001003, "round trip");

}  // namespace respack
