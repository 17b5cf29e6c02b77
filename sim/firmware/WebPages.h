// The HTML pages of the built-in web interface. Every text that comes from the controller's
// state is escaped; bytes that are not printable ASCII show as '?'.
#pragma once

#include <string>
#include <string_view>

#include "Controller.h"

namespace qorsim {

std::string OverviewPage(const Controller& c);
std::string RaidSetsPage(const Controller& c);
std::string VolumeSetsPage(const Controller& c);
std::string DrivesPage(const Controller& c);
std::string MonitorPage(const Controller& c);
std::string EventsPage(const Controller& c);

// The outcome of a form action that did not succeed, with a link back.
std::string ResultPage(const Controller& c, std::string_view title, std::string_view message,
                       std::string_view backPath);

// A page that shows nothing of the controller: for errors and the login prompt.
std::string PlainPage(std::string_view title, std::string_view message);

}  // namespace qorsim
