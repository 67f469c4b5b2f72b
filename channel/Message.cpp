/*
 * A reference-counted message buffer: Create hands out one reference, Release deletes the message
 * at zero, and SetData or Fill replace its bytes, with Fill also recording an opaque sink.
 */
#include "vomsa/Message.h"

#include <cstring>
#include <new>

cnd_Ref::~cnd_Ref() = default;

cnd_SMsg::cnd_SMsg() : m_nLength(0), m_nCapacity(0), m_nRefs(0), m_nReserved(0), m_pData(nullptr), m_pSink(nullptr) {}

cnd_SMsg::~cnd_SMsg() { delete[] m_pData; }

cnd_SMsg* cnd_SMsg::Create() {
  cnd_SMsg* msg = new (std::nothrow) cnd_SMsg();
  if (msg) msg->AddRef();
  return msg;
}

int cnd_SMsg::AddRef() { return ++m_nRefs; }

int cnd_SMsg::Release() {
  // A message that has no references left is not released again, and 0 is returned.
  if (m_nRefs <= 0) return 0;
  int left = --m_nRefs;
  if (left == 0) delete this;
  return left;
}

bool cnd_SMsg::SetData(const void* data, int len) {
  if (len < 0) len = 0;
  if (m_nCapacity < len || !m_pData) {
    delete[] m_pData;
    m_pData = nullptr;
    m_nLength = 0;
    m_nCapacity = 0;
    int cap = len > kMinCapacity ? len : static_cast<int>(kMinCapacity);
    m_pData = new (std::nothrow) char[static_cast<size_t>(cap)];
    // A failed allocation leaves an empty message with no buffer.
    if (!m_pData) return false;
    m_nCapacity = cap;
  }
  // Clearing the whole capacity makes the bytes past len zero, and null data leaves the length at
  // 0.
  std::memset(m_pData, 0, static_cast<size_t>(m_nCapacity));
  if (data && len > 0) std::memcpy(m_pData, data, static_cast<size_t>(len));
  m_nLength = data ? len : 0;
  m_nReserved = 0;
  return true;
}

bool cnd_SMsg::Fill(const void* data, int len, void* sink) {
  m_pSink = sink;
  return SetData(data, len);
}
