#pragma once
// Compiles a package source folder (see FORMAT.md) into a PackageWriter:
//   texts.txt       ID = text
//   multitexts.txt  [ID] then INDEX = item lines
//   bitmaps.txt     ID = file.bmp
//   kernel.txt      app_id / app_type / app_no = number, version = MAJOR.MINOR
// Every problem is reported with its file and line; nothing is built when
// there is one.

#include <string>
#include <vector>

#include "respack/PackageWriter.h"

namespace respack {

struct Diagnostic {
  std::string file;  // path as given (source folder + file name)
  int line;          // 0 when the problem concerns the file as a whole
  std::string message;
  bool warning;
};

std::string FormatDiagnostic(const Diagnostic& d);  // "file:line: error: message"

// bitmapDirs are searched, after the source folder itself, for bitmap files.
// Returns true when no error was found (warnings may have been).
bool CompileSource(const std::string& sourceDir, const std::vector<std::string>& bitmapDirs, PackageWriter* out,
                   std::vector<Diagnostic>* diagnostics);

}  // namespace respack
