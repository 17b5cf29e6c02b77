// HTTP/1.x message handling for the built-in web server: request parsing, response
// serialisation, and the encodings the pages need. Every function takes arbitrary bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qorsim {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;    // the request target up to '?'
  std::string query;   // after '?', undecoded
  HttpFields headers;  // names in lower case, values without surrounding blanks
  std::string body;    // exactly Content-Length bytes

  // The value of the first header with this (lower-case) name.
  std::optional<std::string_view> Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  HttpFields headers;  // besides Content-Type, Content-Length and Connection
  std::string body;
};

// Parses one complete request. On failure returns the status to answer with: 400 for a
// malformed or incomplete request, 411 for a POST without Content-Length, 501 for a
// transfer coding, 505 for an HTTP version other than 1.0 and 1.1.
std::variant<HttpRequest, int> ParseHttpRequest(std::string_view raw);

// Status line, Content-Type, Content-Length, Connection: close, the extra headers, then the
// body unless withBody is false (a HEAD request); Content-Length is the body's size either way.
std::string SerializeResponse(const HttpResponse& response, bool withBody = true);

std::string_view ReasonPhrase(int status);

// Escapes &, <, >, " and ' for text and attribute values.
std::string HtmlEscape(std::string_view text);

// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

// application/x-www-form-urlencoded fields in order; nullopt for a bad %-escape.
std::optional<HttpFields> ParseForm(std::string_view body);

}  // namespace qorsim
