// The builder tool as a person runs it, and the repository's default package.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempFolder.h"
#include "respack/Package.h"
#include "respack/PackageReport.h"
#include "respack/LanguageMatch.h"
#include "respack/PackageWriter.h"
#include "respack/Rules.h"
#include "respack/ScaledIds.h"

namespace {

struct ToolRun {
  int status;
  std::string output;  // stdout and stderr together
};

// prefix: shell commands before the tool (limits for its run).
ToolRun Tool(const std::string& args, const std::string& prefix = "") {
  // 2>&1 sends the tool's errors into the same pipe, so a test can search one string for messages
  // from either stream.
  const std::string command = prefix + std::string(RESPACK_TOOL) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  if (!pipe) return run;
  // Reads until the end of the stream before pclose waits for the tool to finish.
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int raw = pclose(pipe);
  // A normal exit gives its exit code. A failed popen, or a run ended by a signal, gives -1, so an
  // abort can never pass as status 1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

}  // namespace

// Builds a small package, then dumps and checks it. The check warns that bitmap 0x10001003 is
// missing yet still exits 0, so warnings alone do not fail it.
TEST(RespackTool, BuildDumpCheck) {
  TempFolder dir("tool_source");
  dir.Write("texts.txt", "0x10001001 = 你好\n");
  dir.Write("multitexts.txt", "[1]\n0 = 17995\n1 = 1\n2 = 127.0.0.1\n");
  dir.Write("kernel.txt", "app_id = 9\napp_type = 1\napp_no = 2\nversion = 3.4\n");
  const std::string out = dir.File("out.dat");
  ToolRun r = Tool("build " + dir.Path() + " " + out);
  ASSERT_EQ(r.status, 0) << r.output;
  r = Tool("dump " + out);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("text 0x10001001 = \"你好\""), std::string::npos) << r.output;
  // The dump prints a multi-text as a header with its item count, then one indented, quoted line
  // per item.
  EXPECT_NE(r.output.find("multi-text 1 (3 items)\n  0 = \"17995\"\n  1 = \"1\"\n  2 = \"127.0.0.1\""),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("app id 9, type 1, number 2, version 3.4"), std::string::npos);
  r = Tool("check " + out);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("warning: bitmap 0x10001003: missing"), std::string::npos) << r.output;
}

TEST(RespackTool, BadSourceFailsWithFileAndLineAndWritesNothing) {
  TempFolder dir("tool_bad");
  dir.Write("texts.txt", "0x10001001 = ok\n0x10001002 = %s\n");
  const std::string out = dir.File("out.dat");
  const ToolRun r = Tool("build " + dir.Path() + " " + out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find(dir.File("texts.txt") + ":2: error: text 0x10001002"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  EXPECT_EQ(Tool("check " + dir.Path()).status, 1);
}

// A package too big for the memory the tool may use ends the run with an
// error, not an abort.
TEST(RespackTool, RunningOutOfMemoryIsAnError) {
  TempFolder dir("tool_memory");
  // Twelve 1000x1000 bitmaps of 32-bit pixels add up to 48 million bytes of pixels.
  respack::PackageWriter w;
  // Pixels without runs are stored raw, so the file is as large as its pixels.
  for (int id = 1; id <= 12; ++id) {
    respack::Bitmap noise(1000, 1000, 0);
    // Multiplying the index by a large odd constant and adding the id makes neighbouring pixels
    // differ, so no runs form.
    for (size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = static_cast<uint32_t>(i * 2654435761u + id);
    ASSERT_TRUE(w.SetBitmap(id, noise));
  }
  const std::string big = dir.File("big.dat");
  ASSERT_TRUE(w.Write(big));
  for (const char* command : {"dump", "check"}) {
    // ulimit -v counts in KiB, so 65536 caps the tool's address space at 64 MiB. Both commands
    // must then report the shortage and exit 1, which the -1 signal status rules out being an
    // abort.
    const ToolRun r = Tool(std::string(command) + " " + big, "ulimit -v 65536; ");
    EXPECT_EQ(r.status, 1) << command << ": " << r.output;
    EXPECT_NE(r.output.find("not enough memory"), std::string::npos) << command << ": " << r.output;
  }
  // The same command without the cap passes, which shows the failure came from the limit and not
  // from the file.
  EXPECT_EQ(Tool("check " + big).status, 0) << "with memory enough the package is fine";
}

TEST(RespackTool, RefusesDamagedPackagesAndBadUsage) {
  TempFolder dir("tool_damage");
  dir.Write("texts.txt", "1 = x\n");
  const std::string out = dir.File("out.dat");
  ASSERT_EQ(Tool("build " + dir.Path() + " " + out).status, 0);
  // Cutting the last byte off must be reported as truncation.
  std::filesystem::resize_file(out, std::filesystem::file_size(out) - 1);
  ToolRun r = Tool("dump " + out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("error: file truncated"), std::string::npos) << r.output;
  EXPECT_EQ(Tool("dump " + dir.File("absent.dat")).status, 1);
  // Usage mistakes (no command, a missing argument, an unknown command) exit 2, apart from the 1
  // used for bad input.
  EXPECT_EQ(Tool("").status, 2);
  EXPECT_EQ(Tool("build only_one_arg").status, 2);
  EXPECT_EQ(Tool("frobnicate x").status, 2);
}

// A package built before the busy message: the check refuses it, as the
// builder refuses its source.
TEST(RespackTool, CheckRefusesResultMessagesWithoutTheBusyOne) {
  TempFolder dir("tool_old_messages");
  respack::PackageWriter w;
  // Six items, 0 to 5; the rule wants a seventh.
  ASSERT_TRUE(w.SetMultiText(3, {"Done", "Signed in", "No such user", "Wrong password", "Registered", "Taken"}));
  const std::string old = dir.File("old.dat");
  ASSERT_TRUE(w.Write(old));
  ToolRun r = Tool("check " + old);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("error: multi-text 3: missing item 6 (the busy message"), std::string::npos) << r.output;
  // SetMultiText on the same id replaces the list, and rewriting the same path gives a package
  // with seven items. The check then passes it without mentioning multi-text 3.
  ASSERT_TRUE(
      w.SetMultiText(3, {"Done", "Signed in", "No such user", "Wrong password", "Registered", "Taken", "Busy"}));
  ASSERT_TRUE(w.Write(old));
  r = Tool("check " + old);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("multi-text 3"), std::string::npos) << r.output;
}

// The shipped package: builds from the repository's source with no warning,
// and lists every resource the library reads.
TEST(DefaultPackage, HoldsEveryIdTheLibraryReads) {
  // -I adds the art folder to the bitmap search, as the extra folders do for CompileSource.
  const ToolRun r = Tool(std::string("check ") + DEFAULT_SOURCE + " -I " + DEFAULT_ART);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;

  respack::Package p;
  ASSERT_EQ(p.LoadFile(DEFAULT_PACKAGE), respack::Status::Ok);
  std::ostringstream dump;
  respack::DumpPackage(p, dump);
  // Every known id must appear in the dump as its family name followed by IdText of the id.
  for (const respack::KnownId& k : respack::KnownIds()) {
    const std::string line = std::string(respack::FamilyName(k.family)) + " " + respack::IdText(k.id);
    EXPECT_NE(dump.str().find(line), std::string::npos) << line;
  }
  const auto* servers = p.MultiText(1);
  ASSERT_NE(servers, nullptr);
  EXPECT_EQ(*servers, (std::vector<std::u16string>{u"17995", u"1", u"127.0.0.1"}));
  EXPECT_EQ(*p.MultiText(2), (std::vector<std::u16string>{u"17996", u"1", u"127.0.0.1"}));
  EXPECT_EQ((*p.MultiText(3))[1], u"登录成功");
  EXPECT_EQ((*p.MultiText(4))[4], u"天");
  EXPECT_EQ((*p.MultiText(5))[0], u"月度会员：%.1f元/月");
  EXPECT_EQ((*p.MultiText(5))[1], u"年度会员：%d元/年");
  const struct {
    int32_t id;
    uint32_t w, h;
  } sizes[] = {{0x10001001, 480, 272},
               {0x10001002, 500, 200},
               {0x10001003, 480, 320},
               {0x10001008, 125, 20},
               {0x1000100C, 600, 150}};
  // Each listed bitmap must exist at its exact width and height.
  for (const auto& s : sizes) {
    const respack::Bitmap* b = p.FindBitmap(s.id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, s.w) << respack::IdText(s.id);
    EXPECT_EQ(b->height, s.h) << respack::IdText(s.id);
  }
  // Dialog backgrounds are cut by magenta corners, their bodies are not magenta.
  const respack::Bitmap* bg = p.FindBitmap(0x10001003);
  // Masking with 0xFFFFFF compares only the low 24 bits of each pixel.
  EXPECT_EQ(bg->At(0, 0) & 0xFFFFFF, respack::kMagenta);
  EXPECT_EQ(bg->At(235, 200) & 0xFFFFFF, 0xF1F1F1u);
}

// The skin is drawn at every scale the package carries, each bitmap at the
// size the library lays it out at, and the English package holds the same
// ids, servers and kernel data as the Chinese one in other words.
TEST(DefaultPackage, CarriesTheSkinAt150And200Percent) {
  respack::Package p;
  ASSERT_EQ(p.LoadFile(DEFAULT_PACKAGE), respack::Status::Ok);
  int scaled = 0;
  // Each bitmap whose id names 100 % must have every drawn scale under ScaledBitmapId, at the size
  // ScaledBitmapSize works out from the 100 % size.
  for (const auto& [id, bitmap] : p.Bitmaps()) {
    if (respack::ScaleOfBitmapId(id) == 100) {
      for (int percent : respack::kDrawnScales) {
        const respack::Bitmap* art = p.FindBitmap(respack::ScaledBitmapId(id, percent));
        ASSERT_NE(art, nullptr) << respack::IdText(id) << " at " << percent;
        const respack::ScaledSize want = respack::ScaledBitmapSize(id, bitmap.width, bitmap.height, percent);
        EXPECT_EQ(art->width, want.width) << respack::IdText(id) << " at " << percent;
        EXPECT_EQ(art->height, want.height) << respack::IdText(id) << " at " << percent;
        ++scaled;
      }
    }
  }
  // The count covers every scaled bitmap found, so a base bitmap added or removed changes it.
  EXPECT_EQ(scaled, 24);
  // The user face at 200 % is twice as large and cut at the same places.
  const respack::Bitmap* face = p.FindBitmap(0x10001003);
  const respack::Bitmap* face200 = p.FindBitmap(0x10C81003);
  ASSERT_TRUE(face && face200);
  EXPECT_EQ(face200->At(0, 0) & 0xFFFFFF, respack::kMagenta);
  // Coordinates double at 200 %: (470, 400) must hold the colour at (235, 200) in the 100 % face.
  EXPECT_EQ(face200->At(470, 400) & 0xFFFFFF, face->At(235, 200) & 0xFFFFFF);
}

TEST(EnglishPackage, MatchesTheChineseOneInEverythingButWords) {
  respack::Package zh, en;
  ASSERT_EQ(zh.LoadFile(DEFAULT_PACKAGE), respack::Status::Ok);
  ASSERT_EQ(en.LoadFile(ENGLISH_PACKAGE), respack::Status::Ok);
  // CompareLanguages returns one line per difference. front() in the message runs only when the
  // expectation fails, that is when the list is not empty.
  const std::vector<std::string> differences = respack::CompareLanguages(en, zh);
  EXPECT_TRUE(differences.empty()) << differences.front();
  EXPECT_EQ(*en.MultiText(1), *zh.MultiText(1));
  EXPECT_EQ(*en.MultiText(2), *zh.MultiText(2));
  EXPECT_EQ(en.KernelBlock(), zh.KernelBlock());
  // No Chinese left: every text and item is in Latin script.
  auto latin = [](const std::u16string& text) {
    // Any code unit at or above 0x2E80 fails the check; everything below it passes, accented Latin
    // and punctuation included.
    for (char16_t c : text)
      if (c >= 0x2E80) return false;
    return true;
  };
  for (const auto& [id, text] : en.Texts()) EXPECT_TRUE(latin(text)) << respack::IdText(id);
  for (const auto& [id, items] : en.MultiTexts())
    for (const auto& item : items) EXPECT_TRUE(latin(item)) << respack::IdText(id);
  EXPECT_EQ((*en.MultiText(5))[1], u"Yearly: %d yuan/year");
  // Its strips carry other words: the sign-in button differs from the Chinese one.
  EXPECT_NE(en.FindBitmap(0x10001005)->pixels, zh.FindBitmap(0x10001005)->pixels);
  // The face carries no words, so its pixels match exactly.
  EXPECT_EQ(en.FindBitmap(0x10001003)->pixels, zh.FindBitmap(0x10001003)->pixels);
}

TEST(RespackTool, MatchRefusesASourceWhoseFormatsDifferFromTheOtherLanguage) {
  // zh is the fixed reference. Each case overwrites en's two files and builds en with --match zh.
  TempFolder zh("match_zh"), en("match_en");
  zh.Write("texts.txt", "0x10001002 = 错误 %d\n0x10001001 = 你好\n");
  // The result messages as the library reads them: items 0 to 6.
  const std::string numbers = "1 = 1\n2 = 2\n3 = 3\n4 = 4\n5 = 5\n6 = 6\n";
  const std::string messages = "[3]\n0 = Done\n" + numbers;
  zh.Write("multitexts.txt", "[3]\n0 = 完成\n" + numbers + "[5]\n0 = %.1f元/月\n1 = %d元/年\n");
  // A null message marks the one case that must build. Every other case must exit 1, print its
  // message and write no package.
  const struct {
    const char* texts;
    std::string multi;
    const char* message;
  } cases[] = {
      {"0x10001002 = Error %d\n0x10001001 = Hello\n", messages + "[5]\n0 = %.1f/month\n1 = %d/year\n", nullptr},
      {"0x10001002 = Error %d\n0x10001001 = Hello %d\n", messages + "[5]\n0 = %.1f/month\n1 = %d/year\n",
       "text 0x10001001: asks for one integer where the other language asks for no conversion"},
      {"0x10001002 = Error %d\n", messages + "[5]\n0 = %.1f/month\n1 = %d/year\n", "text 0x10001001: missing"},
      {"0x10001002 = Error %d\n0x10001001 = Hello\n",
       "[3]\n0 = Done %s\n" + numbers + "[5]\n0 = %.1f/month\n1 = %d/year\n",
       "multi-text 3 item 0: asks for one string where the other language asks for no conversion"},
      {"0x10001002 = Error %d\n0x10001001 = Hello\n0x10001009 = More\n",
       messages + "[5]\n0 = %.1f/month\n1 = %d/year\n", "text 0x10001009: only here"},
  };
  for (const auto& c : cases) {
    en.Write("texts.txt", c.texts);
    en.Write("multitexts.txt", c.multi);
    const std::string out = en.File("out.dat");
    // Removing the output first makes the existence check see only this run's result.
    std::filesystem::remove(out);
    const ToolRun r = Tool("build " + en.Path() + " " + out + " --match " + zh.Path());
    if (!c.message) {
      EXPECT_EQ(r.status, 0) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out)) << "a refused package was written";
  }
}

// Drawing the skin twice gives the same bytes.
TEST(DefaultPackage, ArtworkIsReproducible) {
  TempFolder again("art_again");
  // skinart is looked up next to the tool binary and draws the skin from captions.txt into a fresh
  // folder.
  const std::string skinart = (std::filesystem::path(RESPACK_TOOL).parent_path() / "skinart").string();
  ASSERT_EQ(std::system((skinart + " " + again.Path() + " " + DEFAULT_SOURCE + "/captions.txt").c_str()), 0);
  // Each file in the committed art folder must be reproduced byte for byte under the same name.
  for (const auto& entry : std::filesystem::directory_iterator(DEFAULT_ART)) {
    const auto other = std::filesystem::path(again.Path()) / entry.path().filename();
    ASSERT_TRUE(std::filesystem::exists(other)) << other;
    std::ifstream a(entry.path(), std::ios::binary), b(other, std::ios::binary);
    const std::string da((std::istreambuf_iterator<char>(a)), {});
    const std::string db((std::istreambuf_iterator<char>(b)), {});
    EXPECT_TRUE(da == db) << entry.path();
  }
}
