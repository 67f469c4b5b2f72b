#pragma once
// What the library does with each resource it names: the buffer it reads a
// text into, the arguments it formats a text with, the shape of a server
// list or a bitmap strip. The builder refuses a package source that breaks
// any of these, and `respack check` reports the ids a package lacks.

#include <cstdint>
#include <string>
#include <vector>

namespace respack {

enum class Family { Text, MultiText, Bitmap };

struct Problem {
  int item;  // multi-text item the problem is in; -1 for the whole resource
  std::string message;
};

std::vector<Problem> CheckText(int32_t id, const std::u16string& text);
std::vector<Problem> CheckMultiText(int32_t id, const std::vector<std::u16string>& items);
std::vector<Problem> CheckBitmap(int32_t id, uint32_t width, uint32_t height);

// The size the library lays a bitmap out at for a scale in percent: strips
// and animation frames scale cell by cell, so every cell stays whole.
struct ScaledSize {
  uint32_t width, height;
};
int BitmapCells(int32_t id);
ScaledSize ScaledBitmapSize(int32_t id, uint32_t width, uint32_t height, int percent);

// Every resource the library reads, with the least number of items it needs.
struct KnownId {
  Family family;
  int32_t id;
  int minItems;  // multi-texts only
  const char* use;
};
const std::vector<KnownId>& KnownIds();

std::string IdText(int32_t id);  // "0x10001001" or, below 0x10000, decimal
const char* FamilyName(Family family);

}  // namespace respack
