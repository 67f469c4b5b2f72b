#pragma once
// The skin of the default package: dialog faces, button strips and the busy
// animation, each at the size and place the dialogs' layout tables expect.

#include <string>
#include <vector>

#include "package/skin/Raster.h"
#include "package/skin/Text.h"

namespace skin {

struct Artwork {
  std::string file;  // the name bitmaps.txt gives it
  Image image;
};

std::vector<Artwork> MakeSkin(Text& text);

}  // namespace skin
