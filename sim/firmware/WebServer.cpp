/*
 * Answers each raw HTTP request the tunnel carries for the controller. AnswerHttp hands the bytes
 * to Respond, which rejects oversized or unparsable requests, checks Basic credentials, then lets
 * Route pick a page renderer or a form action from the two fixed tables. Pages render views of the
 * Controller. Actions parse the form, check each field, call the Controller and answer with a 303
 * redirect on success or a ResultPage on failure. Every reply is built as an HttpResponse and
 * serialized once, with a fallback when it grows past the size limit.
 */
#include "WebServer.h"

#include <algorithm>
#include <cctype>

#include "Http.h"
#include "Reply.h"
#include "WebPages.h"

namespace qorsim {
namespace {

// The only user name accepted; the password is checked by the Controller.
constexpr std::string_view kUser = "admin";
constexpr std::string_view kRealm = "QOR RAID Controller";

using Page = std::string (*)(const Controller&);
using Action = HttpResponse (*)(Controller&, const HttpFields&);

struct PageRoute {
  std::string_view path;
  Page render;
};

struct ActionRoute {
  std::string_view path;
  Action run;
};

// Builds a status page titled with the code and its reason phrase, using PlainPage so no
// controller state is shown.
HttpResponse Plain(int status, std::string_view message) {
  HttpResponse r;
  r.status = status;
  r.body = PlainPage(std::to_string(status) + " " + std::string(ReasonPhrase(status)), message);
  return r;
}

// 303 makes the browser fetch the target with GET, so reloading the page does not resubmit the
// form.
HttpResponse Redirect(std::string_view location) {
  HttpResponse r;
  r.status = 303;
  r.headers.emplace_back("Location", std::string(location));
  r.body = PlainPage("See Other", "The change is done.");
  return r;
}

HttpResponse NotDone(Controller& c, int status, std::string_view message,
                     std::string_view backPath) {
  HttpResponse r;
  r.status = status;
  r.body = ResultPage(c, "Not done", message, backPath);
  return r;
}

// The firmware refused the change.
HttpResponse Refused(Controller& c, Status letter, std::string_view backPath) {
  // Only kBadParameter gets its own wording; every other refused status falls into the
  // configuration message, and both answer 409.
  const std::string_view reason =
      letter == status::kBadParameter
          ? "The request names a drive or raid set that does not exist."
          : "Not possible in the current configuration: a drive is already in use, the raid "
            "set still holds volume sets, or no raid set is left free.";
  return NotDone(c, 409, reason, backPath);
}

// The form itself is wrong.
HttpResponse Invalid(Controller& c, std::string_view message, std::string_view backPath) {
  return NotDone(c, 400, message, backPath);
}

// Accepts one to three decimal digits and nothing else, so the value is at most 999 and cannot
// overflow, and it must be below limit. Example: "012" with limit 16 gives 12, while "16", "1000"
// and "-1" give nullopt.
std::optional<unsigned> SmallNumber(std::string_view text, unsigned limit) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(ch - '0');
  }
  return n < limit ? std::optional(n) : std::nullopt;
}

HttpResponse Mute(Controller& c, const HttpFields&) {
  c.MuteAlarm();
  return Redirect("/");
}

HttpResponse CreateRaidSet(Controller& c, const HttpFields& form) {
  std::string name;
  DriveMask members = 0;
  // Unknown keys are ignored and a later "name" replaces an earlier one. Repeated "drive" fields
  // add bits, so naming a slot twice is harmless. Example: drive=0 and drive=3 give mask 1 | 8 =
  // 9.
  for (const auto& [key, value] : form) {
    if (key == "name") {
      name = value;
    } else if (key == "drive") {
      const auto slot = SmallNumber(value, Storage::kDriveSlots);
      if (!slot) return Invalid(c, "A drive slot in the request is not valid.", "/raidsets");
      members |= DriveMask{1} << *slot;
    }
  }
  // The test is bytewise, so any byte outside 0x20..0x7E fails; an empty name passes this check.
  const bool printable =
      std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; });
  if (name.size() > 16 || !printable) {
    return Invalid(c, "A raid set name has at most 16 printable ASCII characters.", "/raidsets");
  }
  if (members == 0) return Invalid(c, "Choose at least one drive.", "/raidsets");
  const Change change = c.CreateRaidSet(members, MakeName(name), EventSource::kWeb);
  if (change.status != status::kAccepted) return Refused(c, change.status, "/raidsets");
  return Redirect("/raidsets");
}

HttpResponse DeleteRaidSet(Controller& c, const HttpFields& form) {
  const auto field =
      std::find_if(form.begin(), form.end(), [](const auto& f) { return f.first == "set"; });
  // Only the first "set" field counts. The limit of 256 keeps the value within uint8_t for the
  // cast below.
  const auto set = field == form.end() ? std::nullopt : SmallNumber(field->second, 256);
  if (!set) return Invalid(c, "The request names no raid set.", "/raidsets");
  const Change change = c.DeleteRaidSet(static_cast<uint8_t>(*set), EventSource::kWeb);
  if (change.status != status::kAccepted) return Refused(c, change.status, "/raidsets");
  return Redirect("/raidsets");
}

// A request path must equal an entry exactly.
constexpr PageRoute kPages[] = {
    {"/", OverviewPage},     {"/raidsets", RaidSetsPage}, {"/volumes", VolumeSetsPage},
    {"/drives", DrivesPage}, {"/hwmon", MonitorPage},     {"/events", EventsPage},
};

constexpr ActionRoute kActions[] = {
    {"/mute", Mute},
    {"/raidsets/create", CreateRaidSet},
    {"/raidsets/delete", DeleteRaidSet},
};

enum class Credentials { kMissing, kWrong, kRight };

// A missing header or any scheme other than Basic is kMissing and is not logged. A Basic header
// that fails to decode, lacks a colon or names wrong credentials is kWrong. The user name ends at
// the first colon, so the password may itself contain colons.
Credentials CheckCredentials(const Controller& c, const HttpRequest& request) {
  const auto header = request.Header("authorization");
  if (!header) return Credentials::kMissing;
  const auto blank = header->find(' ');
  std::string scheme(header->substr(0, blank));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char ch) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  });
  if (scheme != "basic" || blank == std::string_view::npos) return Credentials::kMissing;
  std::string_view token = header->substr(blank + 1);
  // Skips the spaces after the scheme. The min guards an all-space token, where find_first_not_of
  // returns npos.
  token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
  const auto decoded = DecodeBase64(token);
  if (!decoded) return Credentials::kWrong;
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return Credentials::kWrong;
  const std::string_view user = std::string_view(*decoded).substr(0, colon);
  const std::string_view password = std::string_view(*decoded).substr(colon + 1);
  // The password is compared whatever the user name, so that the time taken does not tell
  // which of the two was wrong.
  const bool passwordRight = c.PasswordMatches(password);
  return user == kUser && passwordRight ? Credentials::kRight : Credentials::kWrong;
}

HttpResponse Route(Controller& c, const HttpRequest& request) {
  const auto page = std::find_if(std::begin(kPages), std::end(kPages),
                                 [&](const PageRoute& r) { return r.path == request.path; });
  const auto action = std::find_if(std::begin(kActions), std::end(kActions),
                                   [&](const ActionRoute& r) { return r.path == request.path; });
  // The page table is searched first. A path in neither table gets 404 whatever the method.
  const bool isRead = request.method == "GET" || request.method == "HEAD";
  if (page != std::end(kPages)) {
    if (!isRead) {
      HttpResponse r = Plain(405, "This page is only read.");
      r.headers.emplace_back("Allow", "GET, HEAD");
      return r;
    }
    HttpResponse r;
    r.headers.emplace_back("Cache-Control", "no-store");
    r.body = page->render(c);
    return r;
  }
  if (action != std::end(kActions)) {
    if (request.method != "POST") {
      HttpResponse r = Plain(405, "This action is a form submission.");
      r.headers.emplace_back("Allow", "POST");
      return r;
    }
    const auto form = ParseForm(request.body);
    if (!form) return Plain(400, "The form data is not valid.");
    return action->run(c, *form);
  }
  return Plain(404, "There is no such page.");
}

// The size check comes before parsing, and the credential check before routing, so without a login
// every path answers 401, even an unknown one. Only kWrong is recorded, so a browser's first
// request without a header does not count as a failure.
HttpResponse Respond(Controller& c, std::string_view raw, bool tooLarge) {
  if (tooLarge) return Plain(413, "The request is too large.");
  auto parsed = ParseHttpRequest(raw);
  if (const int* failure = std::get_if<int>(&parsed)) {
    return Plain(*failure, "The request could not be understood.");
  }
  const HttpRequest& request = std::get<HttpRequest>(parsed);
  const Credentials credentials = CheckCredentials(c, request);
  if (credentials != Credentials::kRight) {
    if (credentials == Credentials::kWrong) c.RecordLoginFailure(EventSource::kWeb);
    HttpResponse r = Plain(401, "Log in with the controller's password.");
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + std::string(kRealm) + "\"");
    return r;
  }
  return Route(c, request);
}

}  // namespace

std::string AnswerHttp(Controller& controller, std::string_view request, bool tooLarge) {
  // HEAD is detected from the raw bytes, not the parsed method, so even a 401 or parse error
  // answering a HEAD request is serialized with the flag cleared.
  const bool head = request.starts_with("HEAD ");
  std::string response = SerializeResponse(Respond(controller, request, tooLarge), !head);
  // A response over kMaxHttpResponse is replaced whole by a short 500 page, not cut.
  if (response.size() > kMaxHttpResponse) {
    response = SerializeResponse(Plain(500, "The page is too large to send."), !head);
  }
  return response;
}

}  // namespace qorsim
