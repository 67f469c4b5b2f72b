#pragma once
// Reference-counted message buffer that carries one request to the server and
// then its reply back to the caller's window thread, together with the sink
// the caller gave. It is owned by one party at a time (request operation, send
// queue, receive queue, posted window message, dispatcher), so the count is a
// plain int.

#include "vomsa/Export.h"

class VOMSA_API cnd_Ref {
public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  virtual ~cnd_Ref();
};

class VOMSA_API cnd_SMsg : public cnd_Ref {
public:
  enum { kMinCapacity = 1024 };

  // A new, empty buffer with one reference; null when out of memory.
  static cnd_SMsg* Create();

  int AddRef() override;
  int Release() override;

  // Replaces the contents with len bytes of data and stores the sink. The data
  // buffer grows to max(len, 1024) when needed and is zeroed first. Returns
  // false (and leaves the buffer empty) when no storage could be had.
  bool Fill(const void* data, int len, void* sink);
  // The same, keeping the sink: worker threads never touch the sink.
  bool SetData(const void* data, int len);

  const char* GetData() const { return m_pData; }
  int GetLength() const { return m_nLength; }
  int GetCapacity() const { return m_nCapacity; }
  int GetRefs() const { return m_nRefs; }
  void* GetSink() const { return m_pSink; }
  void SetSink(void* sink) { m_pSink = sink; }

protected:
  cnd_SMsg();
  ~cnd_SMsg() override;

private:
  cnd_SMsg(const cnd_SMsg&) = delete;
  cnd_SMsg& operator=(const cnd_SMsg&) = delete;

  int m_nLength;
  int m_nCapacity;
  int m_nRefs;
  int m_nReserved;
  char* m_pData;
  void* m_pSink;
};
