/*
 * Parses one complete HTTP/1.x request held in memory and builds responses for the web server.
 * ParseHttpRequest splits the head from the body at the first blank line. It checks the request
 * line and each header with the character tests above it. It returns either an HttpRequest or the
 * status code to answer with. SerializeResponse is the output side, and HtmlEscape, DecodeBase64
 * and ParseForm handle the values pages read and write.
 */
#include "Http.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace qorsim {
namespace {

// At most 100 header lines may follow the request line. With at most 9 digits, Content-Length
// stays below 10^9 and cannot overflow size_t.
constexpr size_t kMaxHeaders = 100;
constexpr size_t kMaxContentLengthDigits = 9;

// Header names allow only letters, digits and the listed symbols, so a blank before the colon
// makes the header fail.
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

bool IsVisible(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F;
}

// Header values may hold blanks, tabs and bytes above 0x7F, but no other control bytes.
bool IsFieldValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return out;
}

// Splits the head into lines; each line loses its CR LF or LF.
std::vector<std::string_view> Lines(std::string_view head) {
  std::vector<std::string_view> lines;
  // An empty head gives no lines. The last line needs no terminator, and a lone LF ends a line as
  // well as CR LF.
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return lines;
}

struct RequestLine {
  std::string_view method, target, version;
};

// Splits at the first two blanks. The method must be 1 to 16 capital letters and the target must
// start with '/'. No part may hold blanks or control bytes, so a third blank lands in the version
// and fails.
std::optional<RequestLine> SplitRequestLine(std::string_view line) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  RequestLine r{line.substr(0, first), line.substr(first + 1, second - first - 1),
                line.substr(second + 1)};
  const bool methodOk =
      !r.method.empty() && r.method.size() <= 16 &&
      std::all_of(r.method.begin(), r.method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  const bool targetOk = !r.target.empty() && r.target.front() == '/' &&
                        std::all_of(r.target.begin(), r.target.end(), IsVisible);
  const bool versionOk = std::all_of(r.version.begin(), r.version.end(), IsVisible);
  if (!methodOk || !targetOk || !versionOk) return std::nullopt;
  return r;
}

std::optional<size_t> ParseContentLength(std::string_view value) {
  if (value.empty() || value.size() > kMaxContentLengthDigits) return std::nullopt;
  size_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' becomes a blank and %XY becomes the byte XY, with hex digits in either case. A '%' with
// fewer than two characters after it, or with a non-hex digit, fails the whole text.
std::optional<std::string> DecodeFormText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::variant<HttpRequest, int> ParseHttpRequest(std::string_view raw) {
  constexpr int kBadRequest = 400;
  // The head ends at whichever separator comes first, so "\r\n\n" is found as an LF pair, and
  // Lines removes the leftover CR.
  const size_t crlf = raw.find("\r\n\r\n");
  const size_t lf = raw.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return kBadRequest;
  const bool crlfFirst =
      crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf);
  const size_t headEnd = crlfFirst ? crlf : lf;
  const std::string_view rest = raw.substr(headEnd + (crlfFirst ? 4 : 2));

  const auto lines = Lines(raw.substr(0, headEnd));
  // No lines result when the input starts with the separator.
  if (lines.empty() || lines.size() > kMaxHeaders + 1) return kBadRequest;
  const auto requestLine = SplitRequestLine(lines[0]);
  if (!requestLine) return kBadRequest;
  if (requestLine->version != "HTTP/1.1" && requestLine->version != "HTTP/1.0") {
    // Any other version starting with HTTP/ gets 505. A version that does not start with HTTP/,
    // including an empty one after a trailing blank, gets 400.
    return requestLine->version.starts_with("HTTP/") ? 505 : kBadRequest;
  }

  HttpRequest request;
  request.method = requestLine->method;
  const auto question = requestLine->target.find('?');
  request.path = requestLine->target.substr(0, question);
  if (question != std::string_view::npos) request.query = requestLine->target.substr(question + 1);

  std::optional<size_t> contentLength;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto colon = line.find(':');
    // Repeated headers are all kept in order, and Header returns the first of them.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return kBadRequest;
    const std::string_view value = Trim(line.substr(colon + 1));
    if (!IsFieldValue(value)) return kBadRequest;
    std::string name = Lower(line.substr(0, colon));
    if (name == "transfer-encoding") return 501;
    if (name == "content-length") {
      const auto length = ParseContentLength(value);
      // Repeated Content-Length headers pass only when their values agree: "5" and "05" both parse
      // to 5 and pass, while 5 and 6 give 400.
      if (!length || (contentLength && *contentLength != *length)) return kBadRequest;
      contentLength = length;
    }
    request.headers.emplace_back(std::move(name), std::string(value));
  }

  // A GET without Content-Length has an empty body. Bytes after the body, such as a second
  // request, are ignored.
  if (!contentLength && request.method == "POST") return 411;
  const size_t bodySize = contentLength.value_or(0);
  // A body shorter than announced gets 400 rather than a wait, since the input must already be the
  // whole request.
  if (rest.size() < bodySize) return kBadRequest;
  request.body = rest.substr(0, bodySize);
  return request;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string SerializeResponse(const HttpResponse& response, bool withBody) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    std::string(ReasonPhrase(response.status)) + "\r\n";
  out += "Content-Type: " + response.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (withBody) out += response.body;
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The length must be a multiple of 4, and up to two trailing '=' are skipped. Any other '=' is
// outside the alphabet and fails. Empty input gives an empty string.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return std::nullopt;
    // Four 6-bit symbols fill 24 bits, which are emitted as three bytes; the char casts keep the
    // low 8 bits of each shift.
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // With padding removed, the leftover count is 0, 2 or 3, never 1. Three symbols hold 18 bits and
  // give two bytes; two symbols hold 12 bits and give one byte. For example, symbols 19 and 16
  // give bits 1232, and 1232 >> 4 = 77.
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (count == 2) {
    out += static_cast<char>(bits >> 4);
  }
  return out;
}

// Empty pairs, such as the middle of "a=1&&b=2", are skipped. A pair without '=' gets an empty
// value, and repeated names are all kept in order.
std::optional<HttpFields> ParseForm(std::string_view body) {
  HttpFields fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto name = DecodeFormText(pair.substr(0, eq));
    auto value =
        DecodeFormText(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

}  // namespace qorsim
