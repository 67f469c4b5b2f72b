#pragma once
// Library code on the stack that runs a message loop or calls the host (a
// dialog, a host callback, a reply handler): VomsaStop waits until none is.

namespace capi {

class CallDepth {
public:
  bool Busy() const { return m_depth > 0; }

  class Scope {
  public:
    explicit Scope(CallDepth& depth) : m_depth(depth) { ++m_depth.m_depth; }
    ~Scope() { --m_depth.m_depth; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    CallDepth& m_depth;
  };

private:
  int m_depth = 0;
};

}  // namespace capi
