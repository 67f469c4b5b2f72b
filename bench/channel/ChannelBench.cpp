// Round trips per second through the whole library (facade, queue, sender,
// receiver, window message, dispatch, sink) against a running account server,
// compared with a raw Winsock client doing the same exchanges one after
// another; bytes allocated per request; UI-thread time per dispatched reply;
// the engine's transport through a local HTTP and SOCKS5 proxy against direct.
//
//   channel_bench ACCOUNT_PORT [COUNT [HTTP_PROXY_PORT SOCKS5_PROXY_PORT]]
// The package beside the executable must point multi-text 1 at the port.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "channel/ProxySettings.h"
#include "channel/Transport.h"
#include "vomsa/VomsaC.h"
#include "vomsa/vomsa.h"

namespace {

std::atomic<long long> g_allocBytes{0};
std::atomic<long long> g_allocCount{0};
LARGE_INTEGER g_freq;
long long g_dispatchTicks = 0;
long long g_dispatches = 0;

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(g_freq.QuadPart);
}

class CountingSink : public IASNSink {
public:
  void EndOfASR(int kind, int code, int) override {
    if (kind == VOMSA_KIND_CONFIG && code == VOMSA_CODE_REPLY) ++ok;
    ++count;
  }
  long long count = 0, ok = 0;
};
CountingSink g_sink;

LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == VOMSA_WM_ACCOUNT_REPLY) {
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    AppSvc::GetInst()->OnDspMsg(w, l);
    QueryPerformanceCounter(&b);
    g_dispatchTicks += b.QuadPart - a.QuadPart;
    ++g_dispatches;
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

void PumpUntil(long long target) {
  while (g_sink.count < target) {
    MSG m;
    if (GetMessageW(&m, nullptr, 0, 0) <= 0) return;
    DispatchMessageW(&m);
  }
}

// The 28-byte application-configuration request, as the library sends it.
void BuildRequest(char req[28], int appId, int src) {
  std::memset(req, 0, 28);
  int len = 28;
  std::memcpy(req, &len, 4);
  req[8] = 6;
  req[10] = 1;
  std::memcpy(req + 12, "33471195", 8);
  std::memcpy(req + 20, &appId, 4);
  std::memcpy(req + 24, &src, 4);
}

bool RawExchange(unsigned short port, const char* req) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send(s, req, 28, 0) == 28) {
    char buf[1024];
    int got = 0, total = 12;
    while (got < total) {
      int n = recv(s, buf + got, (total < 1024 ? total : 1024) - got, 0);
      if (n <= 0) break;
      got += n;
      if (got >= 12) std::memcpy(&total, buf, 4);
    }
    ok = got == 636;
  }
  shutdown(s, SD_BOTH);
  closesocket(s);
  return ok;
}

// Reads until the blank line that ends an HTTP head (the server speaks only
// after the request, so nothing past the head can be in the way); true for a
// 2xx status.
bool RawHttpHead(SOCKET s) {
  char head[1024];
  int got = 0;
  while (got < static_cast<int>(sizeof head) - 1) {
    int n = recv(s, head + got, static_cast<int>(sizeof head) - 1 - got, 0);
    if (n <= 0) return false;
    got += n;
    head[got] = '\0';
    if (std::strstr(head, "\r\n\r\n")) return std::strncmp(head, "HTTP/1.", 7) == 0 && head[9] == '2';
  }
  return false;
}

bool RecvExactly(SOCKET s, char* buf, int len) {
  int got = 0;
  while (got < len) {
    int n = recv(s, buf + got, len - got, 0);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

// The same exchange as RawExchange, through a proxy on loopback: a plain
// blocking client that speaks CONNECT (kind 0) or SOCKS5 without sign-in
// (kind 1) itself, step by step, on a new connection per request.
bool RawProxyExchange(int kind, unsigned short proxyPort, unsigned short port, const char* req) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(proxyPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok && kind == 0) {
    char connectReq[128];
    int len = std::snprintf(connectReq, sizeof connectReq,
                            "CONNECT 127.0.0.1:%u HTTP/1.1\r\nHost: 127.0.0.1:%u\r\n\r\n", port, port);
    ok = send(s, connectReq, len, 0) == len && RawHttpHead(s);
  } else if (ok) {
    const char greeting[3] = {5, 1, 0};
    char reply[10];
    ok = send(s, greeting, 3, 0) == 3 && RecvExactly(s, reply, 2) && reply[1] == 0;
    char connectReq[10] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 255)};
    ok = ok && send(s, connectReq, 10, 0) == 10 && RecvExactly(s, reply, 10) && reply[1] == 0;
  }
  if (ok) {
    ok = send(s, req, 28, 0) == 28;
    char buf[1024];
    int got = 0, total = 12;
    while (ok && got < total) {
      int n = recv(s, buf + got, (total < 1024 ? total : 1024) - got, 0);
      if (n <= 0) break;
      got += n;
      if (got >= 12) std::memcpy(&total, buf, 4);
    }
    ok = ok && got == 636;
  }
  shutdown(s, SD_BOTH);
  closesocket(s);
  return ok;
}

}  // namespace

void* operator new(size_t n) {
  g_allocBytes += static_cast<long long>(n);
  ++g_allocCount;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  g_allocBytes += static_cast<long long>(n);
  ++g_allocCount;
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// One exchange through the engine's transport; 1 when a reply came.
static int TransportExchange(const stSvrItem& server, const char* req) {
  SOCKET s = channel::ConnectFirst(&server, 1, 5000, nullptr);
  if (s == INVALID_SOCKET) return 0;
  channel::SendAll(s, req, 28, 5000, nullptr);
  char buf[1024];
  int got = channel::ReceiveReply(s, buf, 1024, 12, 15000, nullptr);
  channel::CloseSocket(s);
  return got > 12 ? 1 : 0;
}

// Where the time of one exchange goes: the cost of each step the engine
// takes besides the raw client's, timed alone.
template <typename F>
double MicrosPerCall(int calls, F&& call) {
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  for (int i = 0; i < calls; ++i) call();
  QueryPerformanceCounter(&b);
  return 1e6 * Seconds(a, b) / calls;
}

struct PingPong {
  HANDLE ping, pong;
  volatile LONG stop;
};

DWORD WINAPI PongMain(LPVOID param) {
  auto* p = static_cast<PingPong*>(param);
  for (;;) {
    WaitForSingleObject(p->ping, INFINITE);
    if (p->stop) return 0;
    SetEvent(p->pong);
  }
}

DWORD WINAPI LookupLocalhost(LPVOID) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) == 0) freeaddrinfo(found);
  return 0;
}

void PrintPieces(const stSvrItem& server, unsigned short port, const char* req) {
  std::printf("pieces of one exchange (us per call):\n");
  proxywire::Endpoint proxy;
  channel::ClearProxySetting();
  std::printf("  proxy choice, no setting (pub.ini, then the system's)  %8.1f\n",
              MicrosPerCall(500, [&] { channel::ProxyFor(server, &proxy); }));
  channel::SetProxySetting("system", nullptr, nullptr);
  std::printf("  proxy choice, the system's settings                    %8.1f\n",
              MicrosPerCall(500, [&] { channel::ProxyFor(server, &proxy); }));
  channel::SetProxySetting("direct", nullptr, nullptr);
  std::printf("  proxy choice, direct set by the host                   %8.1f\n",
              MicrosPerCall(500, [&] { channel::ProxyFor(server, &proxy); }));
  channel::ClearProxySetting();
  // What the proxy choice costs when nothing is kept between connections:
  // both keys of pub.ini read from the file, the user's settings asked of
  // WinHTTP (registry reads).
  wchar_t ini[MAX_PATH];
  GetModuleFileNameW(nullptr, ini, MAX_PATH);
  if (wchar_t* slash = wcsrchr(ini, L'\\')) lstrcpyW(slash + 1, L"pub.ini");
  std::printf("  both proxy keys read from pub.ini, uncached            %8.1f\n", MicrosPerCall(500, [&] {
                wchar_t value[512];
                GetPrivateProfileStringW(L"PubInfo", L"proxy", L"", value, 512, ini);
                GetPrivateProfileStringW(L"PubInfo", L"proxybypass", L"", value, 512, ini);
              }));
  std::printf("  pub.ini's attributes (what a kept copy checks)         %8.1f\n", MicrosPerCall(500, [&] {
                WIN32_FILE_ATTRIBUTE_DATA data;
                GetFileAttributesExW(ini, GetFileExInfoStandard, &data);
              }));
  if (HMODULE winhttp = LoadLibraryW(L"winhttp.dll")) {
    using GetIeConfig = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
    auto getIeConfig = reinterpret_cast<GetIeConfig>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
    if (getIeConfig) {
      std::printf("  the user's proxy settings from WinHTTP, uncached       %8.1f\n", MicrosPerCall(200, [&] {
                    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
                    if (getIeConfig(&ie)) {
                      if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
                      if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
                      if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
                    }
                  }));
    }
  }
  // A name looked up on a thread of its own, as the engine did per request.
  std::printf("  \"localhost\" looked up on a new thread, uncached        %8.1f\n", MicrosPerCall(200, [&] {
                HANDLE t = CreateThread(nullptr, 0, LookupLocalhost, nullptr, 0, nullptr);
                WaitForSingleObject(t, INFINITE);
                CloseHandle(t);
              }));
  // Connect and close only, raw and through the engine.
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::printf("  raw blocking connect + close                           %8.1f\n", MicrosPerCall(300, [&] {
                SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                closesocket(s);
              }));
  std::printf("  engine connect (ConnectFirst) + close                  %8.1f\n",
              MicrosPerCall(300, [&] { channel::CloseSocket(channel::ConnectFirst(&server, 1, 5000, nullptr)); }));
  // One select on a connected socket with nothing to read.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    send(s, req, 4, 0);  // a partial header: the server waits for the rest
    std::printf("  select on an idle socket (time-out 0)                  %8.1f\n", MicrosPerCall(2000, [&] {
                  fd_set fds;
                  FD_ZERO(&fds);
                  FD_SET(s, &fds);
                  timeval tv = {0, 0};
                  select(0, &fds, nullptr, nullptr, &tv);
                }));
  }
  closesocket(s);
  // A hand-off between two threads and back (two event waits).
  PingPong p = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr), 0};
  HANDLE t = CreateThread(nullptr, 0, PongMain, &p, 0, nullptr);
  std::printf("  thread hand-off there and back (SetEvent, wait)        %8.1f\n", MicrosPerCall(2000, [&] {
                SetEvent(p.ping);
                WaitForSingleObject(p.pong, INFINITE);
              }));
  p.stop = 1;
  SetEvent(p.ping);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(p.ping);
  CloseHandle(p.pong);
  // The UI thread's wake-up: a message posted and taken on the same thread.
  std::printf("  PostMessage + GetMessage + dispatch                    %8.1f\n", MicrosPerCall(2000, [&] {
                PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
                MSG m;
                GetMessageW(&m, nullptr, 0, 0);
              }));
  std::printf("  three allocations of the request's sizes, freed        %8.2f\n", MicrosPerCall(20000, [&] {
                void* volatile x = ::operator new(1024);
                void* volatile y = ::operator new(48);
                void* volatile z = ::operator new(64);
                ::operator delete(x);
                ::operator delete(y);
                ::operator delete(z);
              }));
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: channel_bench ACCOUNT_PORT [COUNT]\n");
    return 2;
  }
  unsigned short port = static_cast<unsigned short>(std::atoi(argv[1]));
  long long count = argc > 2 ? std::atoll(argv[2]) : 2000;
  QueryPerformanceFrequency(&g_freq);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);

  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VomsaBench";
  RegisterClassW(&wc);
  HWND wnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  VomsaCm::GetInst()->SetMsgWnd(1, wnd);
  if (AppSvc::GetInst()->GetSvrCount() < 1) {
    std::fprintf(stderr, "channel_bench: the package has no account server\n");
    return 1;
  }
  int appId = KerAssist::GetInst()->GetAppId();
  int src = PubAssist::GetInst()->GetAppSrc();

  // Warm-up: first connections, singletons, code paths.
  for (int i = 0; i < 50; ++i) ASEasy::ReqAppCfg(&g_sink);
  PumpUntil(50);
  char req[28];
  BuildRequest(req, appId, src);
  for (int i = 0; i < 50; ++i) RawExchange(port, req);

  // The four ways take turns in rounds, so that a change in the machine's
  // load falls on all of them alike.
  const int kRounds = 10;
  long long per = count / kRounds > 0 ? count / kRounds : 1;
  count = per * kRounds;
  double rawSec = 0, transportSec = 0, seqSec = 0, burstSec = 0;
  long long rawOk = 0, seqOk = 0, burstOk = 0;
  long long allocBytes = 0, allocs = 0;
  g_dispatchTicks = g_dispatches = 0;
  stSvrItem server = {};
  server.nAddrKind = 1;
  std::strcpy(server.szHost, "127.0.0.1");
  server.wPort = port;
  LARGE_INTEGER a, b;
  for (int round = 0; round < kRounds; ++round) {
    // Raw Winsock, one exchange after another.
    QueryPerformanceCounter(&a);
    for (long long i = 0; i < per; ++i) rawOk += RawExchange(port, req);
    QueryPerformanceCounter(&b);
    rawSec += Seconds(a, b);

    // The engine's transport alone (time limits, non-blocking sockets).
    QueryPerformanceCounter(&a);
    for (long long i = 0; i < per; ++i) TransportExchange(server, req);
    QueryPerformanceCounter(&b);
    transportSec += Seconds(a, b);

    // The library, one request after the other: each waits for its sink call.
    long long base = g_sink.count, okBase = g_sink.ok;
    long long bytesBase = g_allocBytes, allocsBase = g_allocCount;
    QueryPerformanceCounter(&a);
    for (long long i = 1; i <= per; ++i) {
      ASEasy::ReqAppCfg(&g_sink);
      PumpUntil(base + i);
    }
    QueryPerformanceCounter(&b);
    seqSec += Seconds(a, b);
    allocBytes += g_allocBytes - bytesBase;
    allocs += g_allocCount - allocsBase;
    seqOk += g_sink.ok - okBase;

    // The library with every request queued at once (the sender does not
    // wait for replies).
    base = g_sink.count;
    okBase = g_sink.ok;
    QueryPerformanceCounter(&a);
    for (long long i = 0; i < per; ++i) ASEasy::ReqAppCfg(&g_sink);
    PumpUntil(base + per);
    QueryPerformanceCounter(&b);
    burstSec += Seconds(a, b);
    burstOk += g_sink.ok - okBase;
  }
  double raw = count / rawSec, transport = count / transportSec, sequential = count / seqSec, burst = count / burstSec;
  double bytesPerRequest = static_cast<double>(allocBytes) / static_cast<double>(count);
  double allocsPerRequest = static_cast<double>(allocs) / static_cast<double>(count);
  double dispatchUs = 1e6 * static_cast<double>(g_dispatchTicks) / static_cast<double>(g_freq.QuadPart) /
                      static_cast<double>(g_dispatches ? g_dispatches : 1);

  std::printf("exchanges per run             %lld (raw ok %lld, library ok %lld + %lld)\n", count, rawOk, seqOk,
              burstOk);
  std::printf("raw Winsock, sequential       %10.0f round trips/s\n", raw);
  std::printf("engine transport, sequential  %10.0f round trips/s   ratio %.2f  (goal >= 0.95)\n", transport,
              transport / raw);
  std::printf("library, sequential           %10.0f round trips/s   ratio %.2f  (goal >= 0.9)\n", sequential,
              sequential / raw);
  std::printf("library, all queued at once   %10.0f round trips/s   ratio %.2f  (goal >= 1.5)\n", burst, burst / raw);
  std::printf("allocated per request         %10.0f bytes in %.1f allocations\n", bytesPerRequest, allocsPerRequest);
  std::printf("UI thread per dispatched reply %9.1f us\n", dispatchUs);

  // The transport through each proxy, in rounds with a raw client through
  // the same proxy and the direct way.
  if (argc > 4) {
    const char* kinds[2] = {"http", "socks5"};
    double proxySec[2] = {0, 0}, rawProxySec[2] = {0, 0}, directSec = 0;
    long long proxyOk[2] = {0, 0}, rawProxyOk[2] = {0, 0};
    unsigned short proxyPorts[2] = {static_cast<unsigned short>(std::atoi(argv[3])),
                                    static_cast<unsigned short>(std::atoi(argv[4]))};
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        char url[64];
        std::snprintf(url, sizeof url, "%s://127.0.0.1:%u", kinds[k], proxyPorts[k]);
        channel::SetProxySetting(url, nullptr, nullptr);
        QueryPerformanceCounter(&a);
        for (long long i = 0; i < per; ++i) proxyOk[k] += TransportExchange(server, req);
        QueryPerformanceCounter(&b);
        proxySec[k] += Seconds(a, b);
        QueryPerformanceCounter(&a);
        for (long long i = 0; i < per; ++i) rawProxyOk[k] += RawProxyExchange(k, proxyPorts[k], port, req);
        QueryPerformanceCounter(&b);
        rawProxySec[k] += Seconds(a, b);
      }
      channel::SetProxySetting("direct", nullptr, nullptr);
      QueryPerformanceCounter(&a);
      for (long long i = 0; i < per; ++i) TransportExchange(server, req);
      QueryPerformanceCounter(&b);
      directSec += Seconds(a, b);
    }
    channel::ClearProxySetting();
    double direct = count / directSec;
    std::printf("engine transport, direct      %10.0f round trips/s\n", direct);
    for (int k = 0; k < 2; ++k) {
      double through = count / proxySec[k], rawThrough = count / rawProxySec[k];
      std::printf("raw client via %-6s proxy    %10.0f round trips/s   ratio to direct %.2f (ok %lld)\n", kinds[k],
                  rawThrough, rawThrough / direct, rawProxyOk[k]);
      std::printf(
          "engine via the %-6s proxy    %10.0f round trips/s   ratio to direct %.2f, to the raw client %.2f"
          "  (goal >= 0.9) (ok %lld)\n",
          kinds[k], through, through / direct, through / rawThrough, proxyOk[k]);
    }
  }
  PrintPieces(server, port, req);

  VomsaCm::Destroy();
  KerAssist::Destroy();
  ResAssist::Destroy();
  PubAssist::Destroy();
  CComponentMgr::Destroy();
  DestroyWindow(wnd);
  WSACleanup();
  return 0;
}
