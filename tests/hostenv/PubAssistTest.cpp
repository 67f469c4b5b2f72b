// PubAssist reading "pub.ini" beside the executable: present, absent, odd
// values, bounded text getters, and edits seen at the next call.
#include <gtest/gtest.h>

#include <cwchar>

#include "TestFolder.h"
#include "vomsa/HostEnv.h"

namespace {

std::wstring IniPath() { return testenv::ExeDir() + L"pub.ini"; }

class PubAssistTest : public ::testing::Test {
protected:
  void TearDown() override {
    PubAssist::Destroy();
    testenv::Remove(IniPath());
  }
};

}  // namespace

TEST_F(PubAssistTest, PathIsBesideTheExecutableAndIsTheFirstField) {
  PubAssist* pub = PubAssist::GetInst();
  EXPECT_EQ(PubAssist::GetInst(), pub);
  EXPECT_EQ(std::wstring(pub->GetIniPath()), IniPath());
  // Other code uses the object itself as the INI file name.
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(pub)), IniPath());
}

TEST_F(PubAssistTest, ReadsTheThreeKeys) {
  ASSERT_TRUE(testenv::WriteText(IniPath(), "[PubInfo]\r\nsrc=12\r\ninv=ABC123\r\nuni=http://127.0.0.1/bye\r\n"));
  PubAssist* pub = PubAssist::GetInst();
  EXPECT_EQ(pub->GetAppSrc(), 12);
  wchar_t buffer[64];
  EXPECT_EQ(pub->GetiCode(buffer, 64), 6);
  EXPECT_STREQ(buffer, L"ABC123");
  EXPECT_EQ(pub->GetUninstall(buffer, 64), 20);
  EXPECT_STREQ(buffer, L"http://127.0.0.1/bye");
}

TEST_F(PubAssistTest, OddValues) {
  const struct {
    const char* ini;
    int src;
    const wchar_t* inv;
  } cases[] = {
      {"[PubInfo]\r\ninv=x\r\n", 0, L"x"},                       // no src key
      {"[PubInfo]\r\nsrc=abc\r\n", 0, L""},                      // not a number
      {"[PubInfo]\r\nsrc=42abc\r\n", 42, L""},                   // leading digits count
      {"[PubInfo]\r\nsrc=\r\ninv=\r\n", 0, L""},                 // empty values
      {"[Other]\r\nsrc=5\r\ninv=y\r\n", 0, L""},                 // wrong section
      {"[pubinfo]\r\nSRC=8\r\nINV=z\r\n", 8, L"z"},              // names ignore case
      {"src=9\r\n", 0, L""},                                     // no section at all
      {"[PubInfo]\nsrc=7\ninv=unix lines\n", 7, L"unix lines"},  // LF line ends
      {"", 0, L""},                                              // empty file
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(testenv::WriteText(IniPath(), c.ini));
    PubAssist* pub = PubAssist::GetInst();
    EXPECT_EQ(pub->GetAppSrc(), c.src) << c.ini;
    wchar_t buffer[32];
    std::wmemset(buffer, L'Z', 32);
    EXPECT_EQ(pub->GetiCode(buffer, 32), static_cast<int>(std::wcslen(c.inv))) << c.ini;
    EXPECT_STREQ(buffer, c.inv) << c.ini;
    EXPECT_EQ(buffer[31], L'\0');  // cleared before reading
  }
}

TEST_F(PubAssistTest, AbsentFileGivesDefaults) {
  testenv::Remove(IniPath());
  PubAssist* pub = PubAssist::GetInst();
  EXPECT_EQ(pub->GetAppSrc(), 0);
  wchar_t buffer[16];
  std::wmemset(buffer, L'Z', 16);
  EXPECT_EQ(pub->GetiCode(buffer, 16), 0);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(pub->GetUninstall(buffer, 16), 0);
}

TEST_F(PubAssistTest, TextGettersStayInsideTheBuffer) {
  ASSERT_TRUE(testenv::WriteText(IniPath(), "[PubInfo]\r\ninv=ABCDEFGHIJKLMNOPQRST\r\n"));
  PubAssist* pub = PubAssist::GetInst();
  wchar_t buffer[12];
  std::wmemset(buffer, L'Z', 12);
  EXPECT_EQ(pub->GetiCode(buffer, 8), 7);
  EXPECT_STREQ(buffer, L"ABCDEFG");
  EXPECT_EQ(buffer[8], L'Z');  // past the given size: untouched
  EXPECT_EQ(pub->GetiCode(buffer, 1), 0);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(pub->GetiCode(buffer, 0), 0);
  EXPECT_EQ(pub->GetiCode(nullptr, 8), 0);
}

TEST_F(PubAssistTest, EditsShowAtTheNextCall) {
  ASSERT_TRUE(testenv::WriteText(IniPath(), "[PubInfo]\r\nsrc=1\r\n"));
  PubAssist* pub = PubAssist::GetInst();
  EXPECT_EQ(pub->GetAppSrc(), 1);
  ASSERT_TRUE(testenv::WriteText(IniPath(), "[PubInfo]\r\nsrc=2\r\n"));
  EXPECT_EQ(pub->GetAppSrc(), 2);
  testenv::Remove(IniPath());
  EXPECT_EQ(pub->GetAppSrc(), 0);
}

TEST_F(PubAssistTest, UnicodeFileIsReadUnderAnyCodePage) {
  // UTF-16LE with a byte order mark: the profile reader takes it as Unicode.
  const std::wstring text = L"\xFEFF[PubInfo]\r\nsrc=3\r\nuni=感谢使用，再见\r\n";
  std::vector<uint8_t> bytes;
  for (wchar_t c : text) bytes.push_back(static_cast<uint8_t>(c)), bytes.push_back(static_cast<uint8_t>(c >> 8));
  ASSERT_TRUE(testenv::WriteBytes(IniPath(), bytes));
  PubAssist* pub = PubAssist::GetInst();
  EXPECT_EQ(pub->GetAppSrc(), 3);
  wchar_t buffer[32];
  EXPECT_EQ(pub->GetUninstall(buffer, 32), 7);
  EXPECT_STREQ(buffer, L"感谢使用，再见");
}
