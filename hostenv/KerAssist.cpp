// Identity of the host application from the kernel data block.
#include <cstring>
#include <new>

#include "hostenv/StaticRoom.h"
#include "vomsa/HostEnv.h"

namespace {

constexpr unsigned long kIdentityBytes = 28;  // words 0 to 6
constexpr int kLargestBlock = 1024 * 1024;    // more is not a kernel data block

}  // namespace

KerAssist* KerAssist::s_lpThis = nullptr;
static StaticRoom<KerAssist> s_kernelRoom;

KerAssist::KerAssist() : m_lpKer(nullptr), m_lpKDB(nullptr), m_dwKDB(0) {}

KerAssist* KerAssist::GetInst() {
  if (s_lpThis == nullptr) {
    s_lpThis = new (s_kernelRoom.Place()) KerAssist();
    // Init runs only on first use. If it fails, the object stays without a block, so every
    // identity getter returns 0 and GetKDB returns size 0 until Destroy and a new GetInst.
    s_lpThis->Init();
  }
  return s_lpThis;
}

void KerAssist::Destroy() {
  if (s_lpThis == nullptr) return;
  s_lpThis->Fini();
  // The block is freed here and not in Fini, which releases only the interface.
  delete[] s_lpThis->m_lpKDB;
  s_lpThis->~KerAssist();
  s_lpThis = nullptr;
}

int KerAssist::Init() {
  CComponentMgr* mgr = CComponentMgr::GetInst();
  void* component = nullptr;
  if (mgr->CreateInst(CLSID_KernelData, IID_IKernelData, &component) < 0 || !component) return 0;
  m_lpKer = static_cast<IKernelData*>(component);
  int size = 0;
  if (m_lpKer->GetBlockSize(&size) < 0 || size < 1 || size > kLargestBlock) return 0;
  // The old block is dropped before allocating, so a failure below leaves size 0 rather than a
  // stale block.
  delete[] m_lpKDB;
  m_lpKDB = nullptr;
  m_dwKDB = 0;
  // The allocation does not throw and is zero-filled. On a failed read the block is discarded and
  // m_lpKDB stays null.
  unsigned char* block = new (std::nothrow) unsigned char[static_cast<size_t>(size)]();
  if (block == nullptr) return 0;
  if (m_lpKer->ReadBlock(block) < 0) {
    delete[] block;
    return 0;
  }
  m_lpKDB = block;
  m_dwKDB = static_cast<unsigned long>(size);
  return 1;
}

int KerAssist::Fini() {
  if (m_lpKer != nullptr) {
    m_lpKer->Release();
    m_lpKer = nullptr;
  }
  return 1;
}

// The returned pointer belongs to KerAssist and stays valid until Destroy; callers must not free
// it.
unsigned long KerAssist::GetKDB(unsigned char** block) {
  if (block != nullptr) *block = m_lpKDB;
  return m_dwKDB;
}

namespace {

// Word `index` of a block that holds all identity words, else 0.
int Word(const unsigned char* block, unsigned long size, int index) {
  // A block shorter than 28 bytes gives 0 for every index. Index 6 reads bytes 24 to 27, the last
  // ones checked.
  if (block == nullptr || size < kIdentityBytes) return 0;
  const unsigned char* p = block + 4 * index;
  // The word is assembled as little-endian byte by byte, independent of alignment. For example,
  // bytes 01 02 00 00 give 0x0201, which is 513.
  return static_cast<int>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8) |
                          (static_cast<unsigned>(p[2]) << 16) | (static_cast<unsigned>(p[3]) << 24));
}

}  // namespace

int KerAssist::GetAppId() { return Word(m_lpKDB, m_dwKDB, 1); }
int KerAssist::GetAppType() { return Word(m_lpKDB, m_dwKDB, 2); }
int KerAssist::GetAppNo() { return Word(m_lpKDB, m_dwKDB, 3); }

// Word 5 is returned, and word 6 is passed back through the out parameter.
int KerAssist::GetAppVer(int& second) {
  second = Word(m_lpKDB, m_dwKDB, 6);
  return Word(m_lpKDB, m_dwKDB, 5);
}
