// GetExeDir: the executable's real directory, also when a folder on the way
// carries the executable's name, and the 130-character limit.
#include <gtest/gtest.h>

#include <cwchar>

#include "ChildReport.h"
#include "TestFolder.h"
#include "vomsa/HostEnv.h"

namespace {

std::wstring ExeName() {
  const std::wstring path = testenv::ExePath();
  return path.substr(path.find_last_of(L"\\/") + 1);
}

// A folder below ours whose full path, with a trailing backslash, has
// exactly `length` characters (returned without the backslash).
std::wstring FolderOfLength(size_t length) {
  const std::wstring base = testenv::ExeDir() + L"len\\";
  return base + std::wstring(length - base.size() - 1, L'd');
}

class ExeDirTest : public ::testing::Test {
protected:
  void TearDown() override { testenv::RemoveTree(testenv::ExeDir() + L"len"); }
};

}  // namespace

TEST_F(ExeDirTest, DirectoryOfThisExecutable) {
  wchar_t dir[130];
  std::wmemset(dir, L'Q', 130);
  const std::wstring expected = testenv::ExeDir();
  ASSERT_LT(expected.size(), 130u);
  EXPECT_EQ(GetExeDir(dir), static_cast<int>(expected.size()));
  EXPECT_EQ(std::wstring(dir), expected);
  for (size_t i = expected.size(); i < 130; ++i) EXPECT_EQ(dir[i], L'\0') << i;
}

TEST_F(ExeDirTest, FolderNamedLikeTheExecutableDoesNotCutThePath) {
  const std::wstring folder = testenv::ExeDir() + L"len\\" + ExeName() + L"\\inner";
  testenv::ChildReport r;
  ASSERT_TRUE(testenv::RunChild(folder, &r));
  EXPECT_EQ(r.dir, folder + L"\\");
  EXPECT_EQ(r.length, static_cast<int>(folder.size() + 1));
  EXPECT_EQ(r.iniPath, folder + L"\\pub.ini");
}

TEST_F(ExeDirTest, LengthLimitOf130Characters) {
  testenv::ChildReport r;
  const std::wstring fits = FolderOfLength(129);
  ASSERT_TRUE(testenv::RunChild(fits, &r));
  EXPECT_EQ(r.length, 129);
  EXPECT_EQ(r.dir, fits + L"\\");
  EXPECT_FALSE(r.untouched);

  testenv::RemoveTree(testenv::ExeDir() + L"len");
  const std::wstring tooLong = FolderOfLength(130);
  ASSERT_TRUE(testenv::RunChild(tooLong, &r));
  EXPECT_EQ(r.length, 130);
  EXPECT_TRUE(r.untouched);
  EXPECT_EQ(r.iniPath, L"pub.ini");  // the bare name, resolved by the profile reader
}
