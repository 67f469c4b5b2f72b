#pragma once
// Whether the running application must, may or need not be updated.

namespace channel {

enum class UpdateNeed { kNone, kOptional, kForced };

// Major version in the high 16 bits, minor in the low 16 bits.
inline int PackVersion(int major, int minor) {
  return static_cast<int>((static_cast<unsigned>(major) & 0xFFFFu) << 16 | (static_cast<unsigned>(minor) & 0xFFFFu));
}

// Signed comparisons, as the server's values are ints.
inline UpdateNeed CompareVersion(int running, int minimum, int latest) {
  if (running < minimum) return UpdateNeed::kForced;
  if (running < latest) return UpdateNeed::kOptional;
  return UpdateNeed::kNone;
}

}  // namespace channel
