#pragma once
// The skin of the default package: dialog faces, button strips and the busy
// animation, each at the size and place the dialogs' layout tables expect.

#include <map>
#include <string>
#include <vector>

#include "package/skin/Raster.h"
#include "package/skin/Text.h"

namespace skin {

struct Artwork {
  std::string file;  // the name bitmaps.txt gives it
  Image image;
};

// The words drawn into the art, by name (captions.txt of a package source).
using Captions = std::map<std::string, std::string>;
// The names MakeSkin needs.
const std::vector<std::string>& CaptionNames();

// The skin for dpi (96 is the designed size), with the captions given.
std::vector<Artwork> MakeSkin(Text& text, int dpi, const Captions& captions);

}  // namespace skin
