/*
 * http-parser's callbacks append each piece into m_message and enforce HttpLimits by setting
 * m_tooLarge and returning nonzero, which stops the parser. The parser pauses after one message,
 * so Feed reports HeaderDone once and then Done, and *used leaves the next request's bytes with
 * the caller. Take hands the message over and starts the parser afresh. SerializeResponse writes
 * the status line, the headers that pass a line-break filter, and Content-Length.
 */
#include "server/web/HttpWire.h"

#include <cctype>

namespace vsrv {
namespace web {

namespace {
// The callbacks are static; they find their object through the data pointer set in the constructor
// and in Take.
HttpRequestParser* Owner(http_parser* p) { return static_cast<HttpRequestParser*>(p->data); }

std::string Lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

std::string HttpMessage::Header(const std::string& name) const {
  std::string all;
  for (const auto& h : headers) {
    // Names are compared exactly, so callers pass lower case. Example: two "accept" values "a" and
    // "b" give "a, b".
    if (h.first != name) continue;
    if (!all.empty()) all += ", ";
    all += h.second;
  }
  return all;
}

HttpRequestParser::HttpRequestParser(const HttpLimits& limits) : m_limits(limits) {
  http_parser_init(&m_parser, HTTP_REQUEST);
  // The copy constructor is deleted, as a copy would carry a data pointer to the original.
  m_parser.data = this;
  http_parser_settings_init(&m_settings);
  m_settings.on_message_begin = &HttpRequestParser::OnMessageBegin;
  m_settings.on_url = &HttpRequestParser::OnUrl;
  m_settings.on_header_field = &HttpRequestParser::OnHeaderField;
  m_settings.on_header_value = &HttpRequestParser::OnHeaderValue;
  m_settings.on_headers_complete = &HttpRequestParser::OnHeadersComplete;
  m_settings.on_body = &HttpRequestParser::OnBody;
  m_settings.on_message_complete = &HttpRequestParser::OnMessageComplete;
}

int HttpRequestParser::OnMessageBegin(http_parser* p) {
  auto* self = Owner(p);
  self->m_message = HttpMessage();
  self->m_inValue = false;
  return 0;
}

int HttpRequestParser::OnUrl(http_parser* p, const char* at, size_t length) {
  auto* self = Owner(p);
  // Returning 1 makes http_parser stop with an error; m_tooLarge lets Feed tell this apart from
  // malformed input.
  if (self->m_message.target.size() + length > self->m_limits.maxTarget) return self->m_tooLarge = true, 1;
  self->m_message.target.append(at, length);
  return 0;
}

int HttpRequestParser::OnHeaderField(http_parser* p, const char* at, size_t length) {
  auto* self = Owner(p);
  auto& headers = self->m_message.headers;
  // A field name may arrive in several pieces, so a new pair starts only for the first header or
  // once a value has been seen.
  if (headers.empty() || self->m_inValue) {
    if (headers.size() >= self->m_limits.maxFields) return self->m_tooLarge = true, 1;
    headers.emplace_back();
    self->m_inValue = false;
  }
  if (headers.back().first.size() + length > self->m_limits.maxFieldName) return self->m_tooLarge = true, 1;
  headers.back().first.append(at, length);
  return 0;
}

int HttpRequestParser::OnHeaderValue(http_parser* p, const char* at, size_t length) {
  auto* self = Owner(p);
  auto& headers = self->m_message.headers;
  // A value with no field before it is refused as invalid.
  if (headers.empty()) return 1;
  self->m_inValue = true;
  if (headers.back().second.size() + length > self->m_limits.maxFieldValue) return self->m_tooLarge = true, 1;
  headers.back().second.append(at, length);
  return 0;
}

int HttpRequestParser::OnHeadersComplete(http_parser* p) {
  auto* self = Owner(p);
  HttpMessage& m = self->m_message;
  // Names are lowered once all of them are in, so that lookups with lower-case names, including
  // the one below, match.
  for (auto& h : m.headers) h.first = Lower(std::move(h.first));
  m.method = http_method_str(static_cast<http_method>(p->method));
  m.keepAlive = http_should_keep_alive(p) != 0;
  // Only HTTP/1.1 and later ask for 100 Continue.
  m.expectContinue = Lower(m.Header("expect")) == "100-continue" && p->http_major == 1 && p->http_minor >= 1;
  // A body announced beyond the limit is refused before it is read.
  if ((p->flags & F_CONTENTLENGTH) && p->content_length > self->m_limits.maxBody) return self->m_tooLarge = true, -1;
  self->m_headerSeen = true;
  return 0;
}

int HttpRequestParser::OnBody(http_parser* p, const char* at, size_t length) {
  auto* self = Owner(p);
  // This also bounds chunked bodies, which carry no Content-Length for the check above.
  if (self->m_message.body.size() + length > self->m_limits.maxBody) return self->m_tooLarge = true, 1;
  self->m_message.body.append(at, length);
  return 0;
}

int HttpRequestParser::OnMessageComplete(http_parser* p) {
  // Stops after this request: what follows is the next one's.
  Owner(p)->m_done = true;
  // The pause makes http_parser_execute return at the end of this message with HPE_PAUSED.
  http_parser_pause(p, 1);
  return 0;
}

HttpParse HttpRequestParser::Feed(const char* data, size_t size, size_t* used) {
  *used = 0;
  // Until Take is called, the finished request is reported again and no bytes are used.
  if (m_done) return HttpParse::Done;
  // Never passes zero bytes, which http_parser would read as the end of the stream.
  if (size == 0) return HttpParse::NeedMore;
  size_t taken = http_parser_execute(&m_parser, &m_settings, data, size);
  *used = taken;
  http_errno error = HTTP_PARSER_ERRNO(&m_parser);
  // Checked before the error code, which a refusing callback also sets.
  if (m_tooLarge) return HttpParse::TooLarge;
  // An upgrade is not taken up: the request is answered as plain HTTP/1.1
  // and the parser starts afresh for the next one (see Take).
  if (m_done) return HttpParse::Done;
  if (error != HPE_OK || m_parser.upgrade) return HttpParse::Invalid;
  // Reported once per request; the next calls return NeedMore until the message completes.
  if (m_headerSeen && !m_headerDone) {
    m_headerDone = true;
    return HttpParse::HeaderDone;
  }
  return HttpParse::NeedMore;
}

HttpMessage HttpRequestParser::Take() {
  HttpMessage message = std::move(m_message);
  // Reassigned after the move so that the next message starts from a defined empty state.
  m_message = HttpMessage();
  m_done = false;
  m_headerDone = false;
  m_headerSeen = false;
  m_inValue = false;
  // Afresh rather than unpaused: after an upgrade request the parser would
  // not read HTTP again.
  http_parser_init(&m_parser, HTTP_REQUEST);
  m_parser.data = this;
  return message;
}

const char* ReasonPhrase(int status) {
  // A code not listed here, such as 418, gives "Unknown".
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string SerializeResponse(int status, const HeaderList& headers, const std::string& body, bool close,
                              bool headOnly) {
  std::string out;
  out.reserve(256 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += ReasonPhrase(status);
  out += "\r\n";
  for (const auto& h : headers) {
    // A value with a line break would start a header of its own.
    if (h.first.find_first_of("\r\n:") != std::string::npos || h.second.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    out += h.first;
    out += ": ";
    out += h.second;
    out += "\r\n";
  }
  // Always the body's size, so a HEAD answer announces the length the GET body would have.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  // HEAD still gets the full header and its Content-Length, with the body left off.
  if (!headOnly) out += body;
  return out;
}

}  // namespace web
}  // namespace vsrv
