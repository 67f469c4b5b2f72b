#pragma once
// Two sources of one package in two languages: the library formats the same
// texts with the same arguments whatever the language, so every text and
// multi-text item must exist in both and ask for the same conversions, and
// both must name the same bitmaps.

#include <string>
#include <vector>

#include "respack/Package.h"

namespace respack {

// One message per difference, naming the id (and item); empty when the two
// match.
std::vector<std::string> CompareLanguages(const Package& package, const Package& reference);

}  // namespace respack
