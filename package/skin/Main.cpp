// skinart OUT_DIR [FONT_FILE]: draws the default package's skin as BMP
// files. The result depends only on this code, the font and FreeType.
#include <filesystem>
#include <iostream>

#include "package/skin/Designs.h"
#include "respack/Bmp.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: skinart OUT_DIR [FONT_FILE]\n";
    return 2;
  }
  const std::string font = argc == 3 ? argv[2] : "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
  skin::Text text;
  if (!text.Open(font)) {
    std::cerr << "skinart: cannot open font " << font << " (install fonts-wqy-microhei)\n";
    return 1;
  }
  std::filesystem::create_directories(argv[1]);
  for (const skin::Artwork& art : skin::MakeSkin(text)) {
    const std::string path = (std::filesystem::path(argv[1]) / art.file).string();
    if (!respack::WriteBmpFile(path, art.image.Bitmap())) {
      std::cerr << "skinart: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
