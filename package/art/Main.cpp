// pkgart OUT_DIR [FONT_FILE]: writes the default package's bitmaps as BMP
// files. The output depends only on this code, the font and FreeType.
#include <filesystem>
#include <iostream>

#include "package/art/Designs.h"
#include "respack/Bmp.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: pkgart OUT_DIR [FONT_FILE]\n";
    return 2;
  }
  const std::string font = argc == 3 ? argv[2] : "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  art::TextRenderer text;
  if (!text.Open(font)) {
    std::cerr << "pkgart: cannot open font " << font << " (install fonts-wqy-microhei)\n";
    return 1;
  }
  std::filesystem::create_directories(argv[1]);
  for (const art::Artwork& a : art::MakeAllArtwork(text)) {
    const std::string path = (std::filesystem::path(argv[1]) / a.file).string();
    if (!respack::WriteBmpFile(path, a.canvas.Image())) {
      std::cerr << "pkgart: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
