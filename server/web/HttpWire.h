#pragma once
// HTTP/1.1 on the wire for the web front: requests read with http-parser
// one at a time (what follows a request stays for the next, so pipelined
// requests are answered in order), and answers written with a status line
// whose reason phrase matches its code.

#include <http_parser.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vsrv {
namespace web {

// Beyond these a request is not read on: the connection closes without an
// answer.
struct HttpLimits {
  size_t maxTarget = 8192;
  size_t maxFieldName = 256;
  size_t maxFieldValue = 8192;
  size_t maxFields = 64;
  size_t maxBody = 65536;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpMessage {
  std::string method;  // as sent: GET, POST, HEAD ...
  std::string target;  // the request target, raw
  HeaderList headers;  // in order, names in lower case
  std::string body;    // decoded (chunked bodies are joined)
  bool keepAlive = false;
  bool expectContinue = false;  // "Expect: 100-continue"

  // Every value of `name` (lower case) as one list (RFC 9110 5.3); empty
  // when absent.
  std::string Header(const std::string& name) const;
};

enum class HttpParse {
  NeedMore,    // the request is not whole yet
  HeaderDone,  // its header is in (returned once, then NeedMore or Done)
  Done,        // a whole request; Take() it
  Invalid,     // not HTTP/1.x, or an upgrade
  TooLarge,    // over a limit
};

class HttpRequestParser {
public:
  explicit HttpRequestParser(const HttpLimits& limits);
  HttpRequestParser(const HttpRequestParser&) = delete;
  HttpRequestParser& operator=(const HttpRequestParser&) = delete;

  // Reads from `data` up to the end of one request or of its header;
  // `*used` says how many bytes it took (the rest belong to what follows).
  HttpParse Feed(const char* data, size_t size, size_t* used);
  // The request read; the parser is ready for the next one.
  HttpMessage Take();
  // After HeaderDone: the client waits for "100 Continue" before its body.
  bool ExpectsContinue() const { return m_headerSeen && m_message.expectContinue; }

private:
  static int OnMessageBegin(http_parser* p);
  static int OnUrl(http_parser* p, const char* at, size_t length);
  static int OnHeaderField(http_parser* p, const char* at, size_t length);
  static int OnHeaderValue(http_parser* p, const char* at, size_t length);
  static int OnHeadersComplete(http_parser* p);
  static int OnBody(http_parser* p, const char* at, size_t length);
  static int OnMessageComplete(http_parser* p);

  HttpLimits m_limits;
  http_parser m_parser;
  http_parser_settings m_settings;
  HttpMessage m_message;
  bool m_inValue = false;
  bool m_tooLarge = false;
  bool m_headerDone = false;  // reported HeaderDone for this request
  bool m_headerSeen = false;  // on_headers_complete ran for this request
  bool m_done = false;
};

// The reason phrase of a status code (RFC 9110 15); "Unknown" for codes
// it does not list.
const char* ReasonPhrase(int status);

// A whole answer: status line, `headers`, Content-Length, and Connection:
// close when `close`; the body left out when `headOnly` (an answer to HEAD).
std::string SerializeResponse(int status, const HeaderList& headers, const std::string& body, bool close,
                              bool headOnly);

}  // namespace web
}  // namespace vsrv
