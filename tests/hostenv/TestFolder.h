#pragma once
// Files beside the test executable: the package and pub.ini the library
// looks for there, and copies of the executable for child-process cases.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "respack/PackageWriter.h"

namespace testenv {

// Directory of this executable, with its trailing backslash.
std::wstring ExeDir();
std::wstring ExePath();

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);
bool WriteText(const std::wstring& path, const std::string& bytes);  // bytes as they are
std::vector<uint8_t> ReadBytes(const std::wstring& path);
void Remove(const std::wstring& path);

// respack.dat beside the executable.
std::wstring PackagePath();
bool WritePackage(const respack::PackageWriter& writer);

// Creates every folder of a path (absolute, backslashes).
bool MakeFolders(const std::wstring& path);
// Copies this executable and the DLLs beside it into folder (created).
bool CopySelfTo(const std::wstring& folder, const std::wstring& exeName);
// Runs a program with arguments and waits; returns its exit code, or -1.
int RunAndWait(const std::wstring& exe, const std::wstring& args);
// Removes a folder tree.
void RemoveTree(const std::wstring& folder);

}  // namespace testenv
