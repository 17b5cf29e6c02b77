// HTTP on the test side of the tunnel: requests as a browser writes them, and responses
// taken apart for checking. Shared by the firmware's own tests and the tests through the
// library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qorsim::test {

// The largest response the tunnel carries: the library's reply buffer less the frame.
inline constexpr size_t kMaxHttpResponse = 51200 - 6;

struct HttpReply {
  int status = 0;    // 0 when the bytes were no HTTP/1.1 response
  std::string head;  // status line and headers, without the blank line
  std::string body;
  size_t size = 0;  // the whole response

  std::optional<std::string> Header(std::string_view name) const;
};

HttpReply ParseHttpResponse(std::string_view response);

// A whole response: within the tunnel's limit, a Content-Type, a Content-Length that
// counts the body, and the connection closed after it.
void ExpectCompleteResponse(const HttpReply& reply);

std::string BasicCredentials(std::string_view user, std::string_view password);

// A request with an Authorization header holding `authorization` unless it is empty; a
// POST carries `body` as form data.
std::string HttpRequestText(std::string_view method, std::string_view path,
                            std::string_view body, std::string_view authorization);

}  // namespace qorsim::test
