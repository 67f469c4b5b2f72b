#pragma once
// Host environment: the component manager over kolvex.dll, the kernel data
// block (identity of the host application), the publisher file "pub.ini" and
// the resource package (texts, multi-texts, bitmaps) of "respack.dat".

#include <windows.h>
#include <unknwn.h>

#include "vomsa/Export.h"

// ---- component classes and interfaces of "respack.dat" ------------------

// Resource package component and its interface.
inline constexpr GUID CLSID_ResPackage = {0x4A525F89, 0x21F0, 0x4626, {0x9E, 0x82, 0xD5, 0x40, 0xBD, 0x73, 0xAA, 0xBF}};
inline constexpr GUID IID_IResPackage = {0x1F59DC4B, 0x282E, 0x4619, {0x8C, 0x41, 0xE3, 0x9F, 0x4F, 0x75, 0x1A, 0xE9}};

// Kernel data component and its interface.
inline constexpr GUID CLSID_KernelData = {0xEDD108CA, 0xBCAB, 0x42A9, {0x9D, 0xE1, 0x76, 0x7B, 0xFF, 0xD4, 0x67, 0xC7}};
inline constexpr GUID IID_IKernelData = {0x90B7E15F, 0x691F, 0x4A65, {0xAC, 0xEC, 0x99, 0x58, 0x9D, 0xB6, 0xC8, 0x47}};

// Information record of one resource (slot 9 of IResPackage). Filled by the
// component; the library itself does not read it.
struct stResInfo {
  long id;      // the resource id
  long type;    // id >> 28 (sign kept)
  long kind;    // 1 text, 2 multi-text, 3 bitmap; on input 0 = any family
  long width;   // bitmap: pixels; text: UTF-16 units; multi-text: items
  long height;  // bitmap: pixels; otherwise 0
  long bytes;   // size of the stored data in bytes
};
static_assert(sizeof(stResInfo) == 24, "stResInfo is a fixed 24-byte record");

// Kernel data interface. Slot order is part of the contract:
// 0-2 IUnknown, 3 ReadBlock, 4 GetBlockSize.
struct IKernelData : public IUnknown {
  // Fills buffer (at least GetBlockSize bytes) with the kernel data block.
  virtual long STDMETHODCALLTYPE ReadBlock(unsigned char* buffer) = 0;
  // Stores the size of the block in bytes (0 when the package has none).
  virtual long STDMETHODCALLTYPE GetBlockSize(int* size) = 0;
};

// Resource package interface. Dialogs call these slots directly, so the order
// below is part of the contract: 0-2 IUnknown, then slots 3 to 14. Every
// operation returns a negative value on failure.
struct IResPackage : public IUnknown {
  // 3: selector 2 = use the package this class was registered with (path
  //    null); selector 1 = use the package file at path instead.
  virtual long STDMETHODCALLTYPE Init(long selector, const wchar_t* path) = 0;
  // 4: stores a pointer to the text (owned by the component), null if absent.
  virtual long STDMETHODCALLTYPE GetText(long id, wchar_t** text) = 0;
  // 5: stores the number of items of a multi-text (0 if absent).
  virtual long STDMETHODCALLTYPE GetMTxtCount(long id, long* count) = 0;
  // 6: copies item `index` (from 0), truncated and always terminated, into a
  //    buffer of `bytes` bytes.
  virtual long STDMETHODCALLTYPE GetMTxtItem(long id, long index, wchar_t* buffer, long bytes) = 0;
  // 7: with *buffer set: copies the text, truncated and terminated, into it
  //    (*bytes is its capacity in, the bytes written with terminator out;
  //    1 = truncated). With *buffer null: stores the component's own text and
  //    the bytes it needs.
  virtual long STDMETHODCALLTYPE QueryText(long id, wchar_t** buffer, long* bytes) = 0;
  // 8: reserved; returns E_NOTIMPL.
  virtual long STDMETHODCALLTYPE Reserved8() = 0;
  // 9: fills the record of a resource. info->kind on input names the family
  //    wanted (1, 2, 3), or 0 for the first of text, multi-text, bitmap.
  virtual long STDMETHODCALLTYPE QueryResInfo(long id, stResInfo* info) = 0;
  // 10: stores the full path of the package file that holds the resource, and
  //     its length in characters.
  virtual long STDMETHODCALLTYPE QueryResPath(long id, wchar_t** path, long* length) = 0;
  // 11: loads a bitmap: a 32-bit top-down DIB section (blue in the low byte).
  //     type must be id >> 28.
  virtual long STDMETHODCALLTYPE LoadResource(long id, long type, void** handle) = 0;
  // 12: deletes a bitmap that slot 11 gave; other handles are refused.
  virtual long STDMETHODCALLTYPE FreeResource(void* handle) = 0;
  // 13: reserved; returns E_NOTIMPL.
  virtual long STDMETHODCALLTYPE Reserved13() = 0;
  // 14: stores the size of any bitmap in pixels.
  virtual long STDMETHODCALLTYPE GetBitmapSize(HBITMAP bitmap, long* width, long* height) = 0;
};

// ---- component manager -----------------------------------------------------

// One package row: the package file (relative to the executable's directory)
// and the component class it provides.
struct stComPackage {
  wchar_t szFile[32];
  const GUID* pClsid;
};

// Registers the components of "respack.dat" with kolvex.dll on first use and
// unregisters them in Destroy.
class VOMSA_API CComponentMgr {
public:
  static CComponentMgr* GetInst();
  static void Destroy();

  // ComCreateInst(clsid, null, 1, iid, out): the loader's result unchanged.
  long CreateInst(GUID clsid, GUID iid, void** out);
  // Module of the component's code; null when the loader knows no such class.
  HINSTANCE GetModuleHandleW(GUID clsid);

protected:
  CComponentMgr();
  int LoadComponent();
  int FreeComponent();

  const stComPackage* m_pTable;
  int m_nCount;

  static CComponentMgr* s_lpThis;
};

// Directory of the host executable with its trailing backslash, into a buffer
// of at least 130 characters. Returns its length in characters; 0 when the
// directory cannot be found. A directory of 130 characters or more is not
// copied (the buffer is left as it was) and its length is returned.
VOMSA_API int GetExeDir(wchar_t* dir);

// ---- kernel data block -----------------------------------------------------

// Identity of the host application, read once from the kernel data component.
// Block layout (32-bit little-endian words): 1 app id, 2 type, 3 number,
// 5 version (returned), 6 version (out parameter).
class VOMSA_API KerAssist {
public:
  static KerAssist* GetInst();
  static void Destroy();

  // Stores the block pointer (owned by this object) and returns its size.
  unsigned long GetKDB(unsigned char** block);
  // 0 when no block of at least 28 bytes is held.
  int GetAppId();
  int GetAppType();
  int GetAppNo();
  int GetAppVer(int& second);

  KerAssist& operator=(const KerAssist&) = default;  // shallow, as the fields are

protected:
  KerAssist();
  int Init();
  int Fini();

  IKernelData* m_lpKer;
  unsigned char* m_lpKDB;
  unsigned long m_dwKDB;

  static KerAssist* s_lpThis;
};

// ---- publisher file --------------------------------------------------------

// Path of "pub.ini" beside the executable; the getters read section
// "PubInfo" anew on every call. The path is the object's only field, so a
// PubAssist* also serves as the INI file name.
class VOMSA_API PubAssist {
public:
  static PubAssist* GetInst();
  static void Destroy();

  int GetAppSrc();                              // key "src", 0 by default
  int GetiCode(wchar_t* buffer, int size);      // key "inv"; size in characters
  int GetUninstall(wchar_t* buffer, int size);  // key "uni"; size in characters
  const wchar_t* GetIniPath() const { return m_szIni; }

protected:
  PubAssist();
  int Init(const wchar_t* name);
  int Fini();

  wchar_t m_szIni[260];

  static PubAssist* s_lpThis;
};

// ---- resource package --------------------------------------------------------

// Holds one resource component and offers its slots under stable names.
// Without a component every operation returns its failure value.
class VOMSA_API ResAssist {
public:
  static ResAssist* GetInst();
  static void Destroy();

  // The component's interface (null when none could be created); dialogs call
  // its slots directly.
  IResPackage* GetRes() const { return m_lpRes; }

  wchar_t* GetTxt(long id);   // null if absent
  int GetMTxtItems(long id);  // 0 if absent
  // Copies an item into a buffer of `bytes` bytes the caller zeroed; returns
  // the length in characters of the text now in it.
  int GetMTxtItem(long id, long item, wchar_t* buffer, long bytes);
  // Copies a text into buffer (capacity *bytes bytes); 1 on success.
  int QueryTxt(long id, wchar_t* buffer, long* bytes);
  int QueryResById(long id, stResInfo* info);
  int QueryResPathById(long id, wchar_t** path, long* length);
  void* LoadRes(long id);  // HBITMAP or null
  int FreeRes(void* handle);
  int GetBmpSize(HBITMAP bitmap, SIZE& size);
  // Fills size from the package's record of the bitmap; untouched if absent.
  int GetBmpSizeById(long id, SIZE& size);

protected:
  int Init(long selector, const wchar_t* path);

private:
  ResAssist();
  ResAssist(const ResAssist&) = delete;
  ResAssist& operator=(const ResAssist&) = delete;

  IResPackage* m_lpRes;

  static ResAssist* s_lpThis;
};
