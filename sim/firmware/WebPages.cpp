/*
 * Renders the controller's web pages as HTML strings, drawing on the Controller's identity,
 * settings, storage, sensors and event log. Each page builds its body from table rows made by Row
 * or Fact. It then hands the body to Layout, which adds the head, the shared style sheet, the
 * navigation bar and the title heading. Device text passes through FieldText or HtmlEscape before
 * it enters the markup; Row and Fact insert their cells as given, so callers escape first. Forms
 * on the pages post to /mute, /raidsets/delete and /raidsets/create.
 */
#include "WebPages.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "Http.h"

namespace qorsim {
namespace {

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:0;color:#222;background:#fafafa}"
    "header{background:#2b4c6f;color:#fff;padding:.6em 1em}"
    "header .brand{font-weight:bold;margin-right:2em}"
    "nav a{color:#fff;margin-right:1.2em;text-decoration:none}"
    "nav a:hover{text-decoration:underline}"
    "main{padding:1em 1.5em}"
    "table{border-collapse:collapse;margin-bottom:1em;background:#fff}"
    "th,td{border:1px solid #bbb;padding:.3em .7em;text-align:left}"
    "th{background:#e8eef4}"
    "form.inline{display:inline;margin:0}"
    "fieldset{margin:.5em 0;background:#fff}"
    ".note{color:#555}";

struct NavItem {
  std::string_view path;
  std::string_view label;
};

// Sets the order of the links in the navigation bar of every Layout page.
constexpr NavItem kNavigation[] = {
    {"/", "Overview"},     {"/raidsets", "Raid Sets"},     {"/volumes", "Volume Sets"},
    {"/drives", "Drives"}, {"/hwmon", "Hardware Monitor"}, {"/events", "Event Log"},
};

// Text of a fixed-width field: up to the first zero byte, trailing blanks removed, bytes
// outside printable ASCII shown as '?', escaped for HTML.
std::string FieldText(std::span<const uint8_t> field) {
  // The bytes 'D', '1', ' ', ' ', 0, 'x' give "D1": the zero ends the text, and the trailing
  // blanks are dropped.
  std::string text;
  for (uint8_t b : field) {
    if (b == 0) break;
    text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
  }
  // For empty or all-blank text, find_last_not_of returns npos, and npos + 1 wraps to 0, so
  // everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return HtmlEscape(text);
}

std::string FieldText(std::string_view text) {
  // Views the characters of a string as bytes, so that both kinds of field follow one rule.
  return FieldText(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Format(const char* format, auto... values) {
  // snprintf cuts off any output longer than 127 characters.
  char text[128];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Capacity(uint64_t sectors) {
  // Uses decimal gigabytes: 1 953 125 000 sectors × 512 bytes / 10^9 gives "1000.0 GB".
  return Format("%.1f GB", static_cast<double>(sectors) * 512.0 / 1e9);
}

std::string RaidLevel(uint8_t level) {
  return level == 10 ? std::string("RAID 1+0") : Format("RAID %u", unsigned{level});
}

std::string DriveList(DriveMask mask) {
  std::string text;
  // Scans all 32 mask bits, not only the drive slots; mask 0x45 gives "0, 2, 6".
  for (unsigned slot = 0; slot < 32; ++slot) {
    if (mask >> slot & 1) text += (text.empty() ? "" : ", ") + std::to_string(slot);
  }
  return text;
}

// Cells are inserted unescaped. Passing the tag "th" turns the row into a header row.
std::string Row(std::initializer_list<std::string> cells, std::string_view tag = "td") {
  std::string row = "<tr>";
  for (const auto& cell : cells) {
    row += "<" + std::string(tag) + ">" + cell + "</" + std::string(tag) + ">";
  }
  return row + "</tr>\n";
}

// The label is inserted as given, and the value must already be HTML.
std::string Fact(std::string_view label, const std::string& valueHtml) {
  return "<tr><th>" + std::string(label) + "</th><td>" + valueHtml + "</td></tr>\n";
}

std::string Layout(const Controller& c, std::string_view title, std::string_view content) {
  // The model is escaped once and used in both the title and the banner.
  const std::string model = FieldText(c.identity().model);
  std::string nav;
  for (const NavItem& item : kNavigation) {
    nav += "<a href=\"" + std::string(item.path) + "\">" + std::string(item.label) + "</a>";
  }
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + model +
         " - " + HtmlEscape(title) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n<header><span class=\"brand\">" + model +
         " RAID Controller</span><nav>" + nav + "</nav></header>\n<main>\n<h1>" +
         HtmlEscape(title) + "</h1>\n" + std::string(content) + "</main>\n</body>\n</html>\n";
}

std::string IpAddress(const std::array<uint8_t, 4>& a) {
  return Format("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

std::string MacAddress(const std::array<uint8_t, 6>& a) {
  return Format("%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Values past the end of names show as "Unknown", so a stored setting outside a table never
// indexes out of range.
std::string_view Choice(std::span<const std::string_view> names, uint8_t value) {
  return value < names.size() ? names[value] : std::string_view("Unknown");
}

std::string ObjectText(const Event& e) {
  // Events without an object get an empty cell. Categories not listed show the bare number.
  if (e.object == kNoObject) return "";
  switch (e.category) {
    case EventCategory::kRaidSet: return Format("Raid set %u", unsigned{e.object});
    case EventCategory::kVolumeSet: return Format("Volume set %u", unsigned{e.object});
    case EventCategory::kDevice: return Format("Drive %u", unsigned{e.object});
    default: return Format("%u", unsigned{e.object});
  }
}

}  // namespace

// Every index into kHostModes, kPriorities and kSpeeds goes through Choice.
std::string OverviewPage(const Controller& c) {
  constexpr std::string_view kHostModes[] = {"Mode 0", "Mode 1", "Mode 2", "Mode 3"};
  constexpr std::string_view kPriorities[] = {"Low", "Normal", "High", "Highest"};
  constexpr std::string_view kSpeeds[] = {"1200",  "2400",  "4800",  "9600",
                                          "19200", "38400", "57600", "115200"};
  const Settings& s = c.settings();
  const Identity& id = c.identity();

  std::string beeper = s.beeper ? "Enabled" : "Disabled";
  beeper += s.alarmSounding ? ", alarm sounding" : ", silent";
  // The beeper cell holds a mute form, which is why Fact takes its value as HTML.
  beeper +=
      " <form class=\"inline\" method=\"post\" action=\"/mute\">"
      "<button type=\"submit\">Mute beeper</button></form>";
  const std::string network =
      (s.dhcp ? "DHCP, address " : "Fixed address ") + IpAddress(s.ipAddress);
  // Terminal port byte 0 selects the function, byte 1 indexes kSpeeds, and byte 2 switches flow
  // control.
  const std::string terminal = std::string(s.terminalPort[0] ? "Function 1" : "Function 0") + ", " +
                               std::string(Choice(kSpeeds, s.terminalPort[1])) +
                               " baud, flow control " + (s.terminalPort[2] ? "on" : "off");
  std::string logo = "None";
  if (c.logo().Loaded()) {
    // The logo size is read little-endian from the first two buffer bytes, so 0x34, 0x12 gives
    // 4660 bytes.
    logo = "Loaded, " + std::to_string(c.logo().buffer[0] | c.logo().buffer[1] << 8) + " bytes";
  }
  // Uptime is rounded down to whole seconds.
  const auto uptime = std::chrono::floor<std::chrono::seconds>(c.clock().Uptime()).count();

  std::string content = "<table>\n";
  content += Fact("Model", FieldText(id.model));
  content += Fact("Vendor", FieldText(id.vendor));
  content += Fact("Serial number", FieldText(id.serial));
  content += Fact("Firmware version", FieldText(Controller::FirmwareVersion()));
  content += Fact("Boot ROM version", FieldText(Controller::BootRomVersion()));
  content += Fact("Controller clock", FormatDateTime(c.clock().Now()));
  content += Fact("Running for", std::to_string(uptime) + " s");
  content += Fact("Beeper", beeper);
  content += Fact("Network", network);
  content += Fact("Hardware address", MacAddress(s.macAddress));
  content += Fact("Host mode", std::string(Choice(kHostModes, s.hostMode)));
  content += Fact("Rebuild priority", std::string(Choice(kPriorities, s.rebuildPriority)));
  content += Fact("Maximum ATA mode", Format("UDMA %u", unsigned{s.maxAtaMode}));
  content += Fact("Terminal port", terminal);
  content += Fact("Start-up logo", logo);
  content += Fact("Events held", std::to_string(c.events().Count()));
  content += "</table>\n";
  return Layout(c, "Overview", content);
}

namespace {

// The raid sets held, each with a button that deletes it.
std::string RaidSetTable(const Storage& st) {
  std::string table;
  // Empty slots are skipped, so the number column shows raid set numbers, with gaps left by
  // deletion.
  for (uint8_t i = 0; i < Storage::kMaxRaidSets; ++i) {
    const auto& set = st.RaidSetAt(i);
    if (!set) continue;
    // Each row's delete button posts the set number in a hidden field named set.
    const std::string remove =
        "<form class=\"inline\" method=\"post\" action=\"/raidsets/delete\">"
        "<input type=\"hidden\" name=\"set\" value=\"" +
        std::to_string(i) + "\"><button type=\"submit\">Delete</button></form>";
    table += Row({std::to_string(i), FieldText(set->name), DriveList(set->members),
                  Capacity(st.CapacitySectors(i)), Capacity(st.FreeSectors(i)),
                  std::to_string(st.VolumeCount(i)), remove});
  }
  // With no raid sets, the whole table, headers included, is replaced by a note.
  if (table.empty()) return "<p class=\"note\">No raid sets.</p>\n";
  return "<table>\n" + Row({"No.", "Name", "Drives", "Capacity", "Free", "Volume sets", ""}, "th") +
         table + "</table>\n";
}

// The form that makes a raid set of free drives.
std::string CreateRaidSetForm(const Storage& st) {
  std::string drives;
  for (uint8_t slot = 0; slot < Storage::kDriveSlots; ++slot) {
    const auto& drive = st.DriveAt(slot);
    // Only free drives can join a raid set, so raid members, hot spares and pass-through disks are
    // left out.
    if (!drive || drive->use != DriveUse::kFree) continue;
    // Every checkbox shares the name drive, so a submitted form carries one drive value per ticked
    // slot.
    drives += "<label><input type=\"checkbox\" name=\"drive\" value=\"" + std::to_string(slot) +
              "\"> Slot " + std::to_string(slot) + ": " + FieldText(drive->model) + ", " +
              Capacity(drive->sectors) + "</label><br>\n";
  }
  const std::string heading = "<h2>Create raid set</h2>\n";
  // Without free drives, the form is replaced by a note under the heading.
  if (drives.empty()) return heading + "<p class=\"note\">No free drives.</p>\n";
  return heading +
         "<form method=\"post\" action=\"/raidsets/create\">\n"
         "<p><label>Name <input name=\"name\" maxlength=\"16\"></label></p>\n"
         "<fieldset><legend>Drives</legend>\n" +
         drives + "</fieldset>\n<button type=\"submit\">Create</button>\n</form>\n";
}

}  // namespace

std::string RaidSetsPage(const Controller& c) {
  return Layout(c, "Raid Sets", RaidSetTable(c.storage()) + CreateRaidSetForm(c.storage()));
}

std::string VolumeSetsPage(const Controller& c) {
  std::string table;
  for (uint8_t i = 0; i < Storage::kMaxVolumeSets; ++i) {
    const auto& volume = c.storage().VolumeSetAt(i);
    // Empty volume slots are skipped. The level column comes from the first parameter byte.
    if (!volume) continue;
    const std::string state =
        volume->checking ? Format("Checking, %u%%", unsigned{volume->checkProgress}) : "Normal";
    table += Row({std::to_string(i), FieldText(volume->name), std::to_string(volume->raidSet),
                  RaidLevel(volume->params[0]), Capacity(volume->sectors), state});
  }
  if (table.empty()) return Layout(c, "Volume Sets", "<p class=\"note\">No volume sets.</p>\n");
  return Layout(c, "Volume Sets",
                "<table>\n" + Row({"No.", "Name", "Raid set", "Level", "Capacity", "State"}, "th") +
                    table + "</table>\n");
}

std::string DrivesPage(const Controller& c) {
  std::string table = Row({"Slot", "Model", "Serial number", "Firmware", "Capacity", "Use",
                           "Temperature", "SMART", "Identify"},
                          "th");
  for (uint8_t slot = 0; slot < Storage::kDriveSlots; ++slot) {
    const auto& drive = c.storage().DriveAt(slot);
    // Slots without a drive still get a row, so every slot is listed.
    if (!drive) {
      table += Row({std::to_string(slot), "Empty", "", "", "", "", "", "", ""});
      continue;
    }
    std::string use = "Free";
    // The chain leaves "Free" for kFree; a raid member shows its raid set number.
    if (drive->use == DriveUse::kRaidMember) use = "Raid set " + std::to_string(drive->raidSet);
    if (drive->use == DriveUse::kHotSpare) use = "Hot spare";
    if (drive->use == DriveUse::kPassThrough) use = "Pass-through disk";
    table +=
        Row({std::to_string(slot), FieldText(drive->model), FieldText(drive->serial),
             FieldText(drive->firmware), Capacity(drive->sectors), use,
             Format("%u &deg;C", unsigned{c.DriveTemperature(slot)}),
             drive->smartEnabled ? "Enabled" : "Disabled", drive->identifying ? "Blinking" : ""});
  }
  return Layout(c, "Drives", "<table>\n" + table + "</table>\n");
}

std::string MonitorPage(const Controller& c) {
  // The readings are taken once into r, and every table on the page draws from that copy.
  const SensorReadings r = c.Sensors();
  std::string content = "<h2>Fans</h2>\n<table>\n" + Row({"Fan", "Speed"}, "th");
  for (size_t i = 0; i < r.fanRpm.size(); ++i) {
    content += Row({Format("Fan %zu", i + 1), Format("%u RPM", unsigned{r.fanRpm[i]})});
  }
  content += "</table>\n<h2>Voltages</h2>\n<table>\n" + Row({"Rail", "Reading", "Nominal"}, "th");
  for (const VoltageReading& v : r.voltages) {
    // Readings are held in millivolts, so 12050 shows as "12.050 V".
    content += Row({HtmlEscape(v.name), Format("%.3f V", v.millivolts / 1000.0),
                    Format("%.3f V", v.nominal / 1000.0)});
  }
  content += "</table>\n<h2>Temperatures</h2>\n<table>\n" + Row({"Sensor", "Reading"}, "th");
  content += Row({"Controller", Format("%u &deg;C", unsigned{r.temperatures[0]})});
  content += Row({"Backplane", Format("%u &deg;C", unsigned{r.temperatures[1]})});
  content += "</table>\n<h2>Power</h2>\n<table>\n" + Row({"Supply", "State"}, "th");
  for (unsigned i = 0; i < r.powerSupplies; ++i) {
    // Supply i + 1 shows OK when bit i of powerStatus is set.
    content += Row({Format("Power supply %u", i + 1), (r.powerStatus >> i & 1) ? "OK" : "Failed"});
  }
  content += "</table>\n<p>UPS: " +
             (r.upsStatus == 0 ? std::string("not attached")
                               : Format("status 0x%02X", unsigned{r.upsStatus})) +
             "</p>\n";
  return Layout(c, "Hardware Monitor", content);
}

std::string EventsPage(const Controller& c) {
  constexpr std::string_view kSources[] = {"Firmware", "Management", "Web"};
  const auto& events = c.events().Events();
  if (events.empty()) return Layout(c, "Event Log", "<p class=\"note\">No events.</p>\n");
  std::string table = Row({"No.", "Time", "Category", "Event", "Object", "Detail", "Source"}, "th");
  // Iterating in reverse lists the newest event first.
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    // Rows of kind kDetailOnly leave the Detail column empty.
    const bool detailIsText = e->row == event_row::kDetailOnly;
    // Category, event text and detail pass through FieldText. A source outside kSources shows as
    // "Unknown".
    table += Row({std::to_string(e->sequence), FormatDateTime(e->time),
                  FieldText(EventCategoryText(static_cast<uint8_t>(e->category))),
                  FieldText(EventText(*e)), ObjectText(*e),
                  detailIsText ? std::string() : FieldText(e->detail),
                  std::string(Choice(kSources, static_cast<uint8_t>(e->source)))});
  }
  return Layout(c, "Event Log",
                "<p>" + std::to_string(events.size()) +
                    " events held, newest first.</p>\n<table>\n" + table + "</table>\n");
}

std::string ResultPage(const Controller& c, std::string_view title, std::string_view message,
                       std::string_view backPath) {
  // The message and the back link's path are both escaped before they enter the markup.
  return Layout(c, title,
                "<p>" + HtmlEscape(message) + "</p>\n<p><a href=\"" + HtmlEscape(backPath) +
                    "\">Back</a></p>\n");
}

std::string PlainPage(std::string_view title, std::string_view message) {
  // Needs no Controller: the page has the shared style sheet but no banner or navigation bar.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         HtmlEscape(title) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n<main>\n<h1>" + HtmlEscape(title) + "</h1>\n<p>" +
         HtmlEscape(message) + "</p>\n</main>\n</body>\n</html>\n";
}

}  // namespace qorsim
