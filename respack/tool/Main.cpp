// respack: builds, lists and checks resource packages.
//
//   respack build SRC_DIR OUT.dat [-I BITMAP_DIR]... [--match OTHER_SRC_DIR]
//   respack dump PACKAGE
//   respack check PACKAGE | SRC_DIR [-I BITMAP_DIR]...
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "respack/LanguageMatch.h"
#include "respack/Package.h"
#include "respack/PackageReport.h"
#include "respack/PackageWriter.h"
#include "respack/SourceCompiler.h"

namespace {

int Usage() {
  std::cerr << "usage: respack build SRC_DIR OUT.dat [-I BITMAP_DIR]... [--match OTHER_SRC_DIR]\n"
               "       respack dump PACKAGE\n"
               "       respack check PACKAGE|SRC_DIR [-I BITMAP_DIR]...\n";
  // Exit code 2 marks a usage error, apart from the 1 of a failed build or check.
  return 2;
}

bool Compile(const std::string& src, const std::vector<std::string>& dirs, respack::PackageWriter* writer) {
  std::vector<respack::Diagnostic> diagnostics;
  const bool ok = respack::CompileSource(src, dirs, writer, &diagnostics);
  // Diagnostics are printed whether or not compilation succeeded, so warnings show up on a good
  // build too.
  for (const auto& d : diagnostics) std::cerr << respack::FormatDiagnostic(d) << "\n";
  return ok;
}

bool Load(const std::string& path, respack::Package* package) {
  const respack::Status s = package->LoadFile(path);
  if (s == respack::Status::Ok) return true;
  std::cerr << path << ": error: " << respack::StatusText(s) << "\n";
  return false;
}

// The package of another language: every text must ask for the same
// conversions in both.
bool Matches(const std::string& src, const respack::PackageWriter& writer, const std::string& other,
             const std::vector<std::string>& dirs) {
  // The other folder is compiled with the same bitmap folders, and its own diagnostics are printed
  // as well.
  respack::PackageWriter reference;
  if (!Compile(other, dirs, &reference)) return false;
  respack::Package mine, theirs;
  // Both packages are serialized and parsed back, because CompareLanguages works on Package
  // objects rather than writers.
  const std::vector<uint8_t> a = writer.Serialize(), b = reference.Serialize();
  if (mine.Parse(a.data(), a.size()) != respack::Status::Ok || theirs.Parse(b.data(), b.size()) != respack::Status::Ok)
    return false;
  const std::vector<std::string> differences = respack::CompareLanguages(mine, theirs);
  for (const std::string& d : differences) std::cerr << src << ": error: " << d << " (compared with " << other << ")\n";
  return differences.empty();
}

int Build(const std::string& src, const std::string& out, const std::vector<std::string>& dirs,
          const std::string& match) {
  respack::PackageWriter writer;
  if (!Compile(src, dirs, &writer)) return 1;
  // The language comparison runs before anything is written, so a mismatch leaves no output file.
  if (!match.empty() && !Matches(src, writer, match, dirs)) return 1;
  // Write beside the target and rename, so a failed build never leaves half a package.
  const std::string temp = out + ".tmp";
  if (!writer.Write(temp)) {
    std::cerr << out << ": error: cannot write the package\n";
    // The partial temporary file is removed so no ".tmp" is left behind.
    std::remove(temp.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::rename(temp, out, ec);
  if (ec) {
    std::cerr << out << ": error: " << ec.message() << "\n";
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}

int Check(const std::string& target, const std::vector<std::string>& dirs) {
  respack::Package package;
  // A folder is compiled in memory and parsed back, so it goes through the same CheckPackage as a
  // package loaded from disk.
  if (std::filesystem::is_directory(target)) {
    respack::PackageWriter writer;
    if (!Compile(target, dirs, &writer)) return 1;
    const std::vector<uint8_t> image = writer.Serialize();
    if (package.Parse(image.data(), image.size()) != respack::Status::Ok) return 1;
  } else if (!Load(target, &package)) {
    return 1;
  }
  const int errors = respack::CheckPackage(package, std::cout);
  std::cout << target << ": " << (errors ? "errors found" : "ok") << "\n";
  return errors ? 1 : 0;
}

int Run(int argc, char** argv) {
  // argv[0], the program name, is skipped.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional, dirs;
  std::string match;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-I") {
      // A trailing "-I" without a folder is a usage error; "-I" may repeat.
      if (++i == args.size()) return Usage();
      dirs.push_back(args[i]);
    } else if (args[i] == "--match") {
      // "--match" takes exactly one folder and may appear only once.
      if (++i == args.size() || !match.empty()) return Usage();
      match = args[i];
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.empty()) return Usage();
  const std::string& command = positional[0];
  if (command == "build" && positional.size() == 3) return Build(positional[1], positional[2], dirs, match);
  // "--match" is accepted only with build.
  if (!match.empty()) return Usage();
  if (command == "dump" && positional.size() == 2) {
    respack::Package package;
    if (!Load(positional[1], &package)) return 1;
    respack::DumpPackage(package, std::cout);
    return 0;
  }
  if (command == "check" && positional.size() == 2) return Check(positional[1], dirs);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // A package (or source folder) too big for the memory there is ends the
  // run with a message, not with an abort.
  try {
    // Only std::bad_alloc is caught here; any other exception leaves main.
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "respack: error: not enough memory\n";
    return 1;
  }
}
