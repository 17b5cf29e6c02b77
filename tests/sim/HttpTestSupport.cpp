/*
 * Builds HTTP/1.1 request text the way the tests send it, and splits a raw response into status,
 * head and body for checking. ParseHttpResponse fills the HttpReply; Header lookups and
 * ExpectCompleteResponse then read it.
 */
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qorsim::test {

// The needle starts with "\r\n", so the status line never matches and only the first exact,
// case-sensitive occurrence is found. The last header has no CRLF after it in head, so find
// returns npos and substr takes the rest.
std::optional<std::string> HttpReply::Header(std::string_view name) const {
  const std::string needle = "\r\n" + std::string(name) + ": ";
  const auto at = head.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + needle.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

HttpReply ParseHttpResponse(std::string_view response) {
  HttpReply r;
  r.size = response.size();
  const auto split = response.find("\r\n\r\n");
  if (!response.starts_with("HTTP/1.1 ") || split == std::string_view::npos) return r;
  // Offset 9 is just past "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
  r.status = std::stoi(std::string(response.substr(9, 3)));
  r.head = response.substr(0, split);
  r.body = response.substr(split + 4);
  return r;
}

void ExpectCompleteResponse(const HttpReply& reply) {
  // An ASSERT here returns only from this helper. It keeps the checks below from reading an empty
  // reply.
  ASSERT_NE(reply.status, 0) << "no HTTP response";
  EXPECT_LE(reply.size, kMaxHttpResponse);
  EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(reply.Header("Connection"), "close");
  EXPECT_TRUE(reply.Header("Content-Type"));
}

// Standard Base64 of "user:password": each 3 bytes give 4 characters, and a short last group is
// padded with '='. For "ab", bits 0x616200 give indices 24, 22 and 8, so the result is "YWI=".
std::string BasicCredentials(std::string_view user, std::string_view password) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string plain = std::string(user) + ":" + std::string(password);
  std::string out = "Basic ";
  for (size_t i = 0; i < plain.size(); i += 3) {
    uint32_t bits = static_cast<uint8_t>(plain[i]) << 16;
    if (i + 1 < plain.size()) bits |= static_cast<uint8_t>(plain[i + 1]) << 8;
    if (i + 2 < plain.size()) bits |= static_cast<uint8_t>(plain[i + 2]);
    out += kAlphabet[bits >> 18 & 63];
    out += kAlphabet[bits >> 12 & 63];
    out += i + 1 < plain.size() ? kAlphabet[bits >> 6 & 63] : '=';
    out += i + 2 < plain.size() ? kAlphabet[bits & 63] : '=';
  }
  return out;
}

std::string HttpRequestText(std::string_view method, std::string_view path,
                            std::string_view body, std::string_view authorization) {
  std::string request =
      std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: controller\r\n";
  if (!authorization.empty()) request += "Authorization: " + std::string(authorization) + "\r\n";
  if (method == "POST") {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request += body;
  return request;
}

}  // namespace qorsim::test
