/*
 * Gives each test a named folder that starts empty and is deleted along with the object, with
 * helpers that build paths inside it and write files there.
 */
#pragma once
// A fresh folder under the test's working directory, removed afterwards.

#include <filesystem>
#include <fstream>
#include <string>

class TempFolder {
public:
  // Any folder left behind by an earlier run is removed first, so every test starts from nothing.
  explicit TempFolder(const std::string& name) : m_path(std::filesystem::absolute(name)) {
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
  }
  ~TempFolder() { std::filesystem::remove_all(m_path); }
  // Copying is deleted so two objects never remove the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path() const { return m_path.string(); }
  std::string File(const std::string& name) const { return (m_path / name).string(); }
  void Write(const std::string& name, const std::string& content) const {
    // Binary mode writes the bytes unchanged. The temporary stream closes at the end of the
    // statement, so the file is complete before the next call.
    std::ofstream(m_path / name, std::ios::binary) << content;
  }

private:
  std::filesystem::path m_path;
};
