// Registers the package's components with kolvex.dll and creates instances.
#include "kolvex/Kolvex.h"
#include "hostenv/BoundedPath.h"
#include "hostenv/StaticRoom.h"
#include "vomsa/HostEnv.h"

namespace {

// Both entries name the same package file. LoadComponent therefore registers that file once for
// each class id, and ResAssist and KerAssist create their components through these two ids.
const stComPackage kPackages[] = {
    {L"respack.dat", &CLSID_ResPackage},
    {L"respack.dat", &CLSID_KernelData},
};

}  // namespace

CComponentMgr* CComponentMgr::s_lpThis = nullptr;
// s_lpThis stays null until GetInst first builds the manager in this room. Destroy sets it back to
// null, so a later GetInst builds and loads a fresh manager.
static StaticRoom<CComponentMgr> s_managerRoom;

CComponentMgr::CComponentMgr()
    : m_pTable(kPackages), m_nCount(static_cast<int>(sizeof kPackages / sizeof kPackages[0])) {}

CComponentMgr* CComponentMgr::GetInst() {
  if (s_lpThis == nullptr) {
    s_lpThis = new (s_managerRoom.Place()) CComponentMgr();
    s_lpThis->LoadComponent();
  }
  return s_lpThis;
}

void CComponentMgr::Destroy() {
  if (s_lpThis == nullptr) return;
  s_lpThis->FreeComponent();
  s_lpThis->~CComponentMgr();
  s_lpThis = nullptr;
}

int CComponentMgr::LoadComponent() {
  ComMgrInit();
  wchar_t dir[MAX_PATH] = {};
  GetExeDir(dir);
  for (int i = 0; i < m_nCount; ++i) {
    wchar_t path[MAX_PATH];
    // JoinPath cuts an over-long path to MAX_PATH - 1 characters. When GetExeDir leaves dir empty,
    // only the bare file name is registered.
    hostenv::JoinPath(path, MAX_PATH, dir, m_pTable[i].szFile);
    ComRegSvr(path, *m_pTable[i].pClsid);
  }
  // Returns 1 whatever ComRegSvr reports.
  return 1;
}

int CComponentMgr::FreeComponent() {
  for (int i = 0; i < m_nCount; ++i) ComUnregSvr(*m_pTable[i].pClsid);
  ComMgrUninit();
  return 1;
}

long CComponentMgr::CreateInst(GUID clsid, GUID iid, void** out) {
  return ComCreateInst(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

HINSTANCE CComponentMgr::GetModuleHandleW(GUID clsid) {
  HINSTANCE module = nullptr;
  ComGetModuleHandle(clsid, &module);
  // Stays null when ComGetModuleHandle does not set it.
  return module;
}
