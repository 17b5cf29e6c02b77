// The built-in web server, reached through the HTTP tunnel. Every response is a complete
// HTTP/1.1 response with Content-Type, Content-Length and "Connection: close", at most
// kMaxHttpResponse bytes.
//
// Every request must carry HTTP Basic credentials: user "admin" and the controller's
// password; otherwise 401 with a WWW-Authenticate challenge (wrong credentials are also
// logged as a login failure). Pages (GET or HEAD): / (overview), /raidsets, /volumes,
// /drives, /hwmon, /events. Form actions (POST, form-encoded): /mute; /raidsets/create with
// "name" and one "drive" field per drive slot; /raidsets/delete with "set". An action that
// succeeds answers 303 to the page it came from; a refused one answers 409 with the reason.
// Unknown paths answer 404, other methods 405, malformed requests 400.
#pragma once

#include <string>
#include <string_view>

#include "Controller.h"

namespace qorsim {

// request: the raw bytes the tunnel carried; tooLarge: the tunnel dropped part of them.
std::string AnswerHttp(Controller& controller, std::string_view request, bool tooLarge);

}  // namespace qorsim
