#pragma once
// The placeholder skin of the default package: dialog backgrounds, button
// strips and the busy animation, each at the size the dialogs lay out.

#include <string>
#include <vector>

#include "package/art/Canvas.h"
#include "package/art/TextRenderer.h"

namespace art {

struct Artwork {
  std::string file;  // name under which bitmaps.txt refers to it
  Canvas canvas;
};

std::vector<Artwork> MakeAllArtwork(TextRenderer& text);

}  // namespace art
