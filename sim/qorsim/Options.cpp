/*
 * Turns qorsim's argument vector into LaunchOptions, a help request or an error message.
 * Parser::Run walks the words until "--" or the first word that is not an option, and hands each
 * name and value to a handler. Handlers fill options_ directly or gather per-controller faults in
 * faults_. Those faults are checked against the controller list and copied into it only after
 * every option is read, so --controllers may come after the fault options that use its numbers.
 * Each ParseOptions call uses a fresh Parser.
 */
#include "Options.h"

#include <charconv>
#include <map>
#include <set>
#include <string_view>

namespace qorsim {

// main prints this text on stdout for --help and on stderr after a parse error.
const char kUsage[] =
    "Usage: qorsim [OPTION]... -- COMMAND [ARG]...\n"
    "       qorsim [OPTION]... --serve\n"
    "Runs COMMAND attached to simulated controllers, or serves them for other processes.\n"
    "\n"
    "  --controllers LIST   MAJOR:MINOR pairs, comma-separated, of the devices that answer\n"
    "                       as controllers (controller 0, 1, ... in this order); default\n"
    "                       254:0,254:1; an empty LIST makes none\n"
    "  --node N=MAJOR:MINOR /dev/qormsrN exists from the start (may be repeated)\n"
    "  --trace FILE         one line per exchange, and OVERLAP lines\n"
    "  --serve              serve in the foreground and print the shell assignments that\n"
    "                       attach another process\n"
    "Faults, per controller number CTRL (each may be repeated for other controllers):\n"
    "  --busy CTRL=N        answer busy N times before each write is taken; 11 or more:\n"
    "                       every write busy, none taken\n"
    "  --split CTRL=N       deliver each reply in N reads\n"
    "  --delay CTRL=MS      a reply becomes readable MS milliseconds after its request\n"
    "  --no-reply CTRL      take requests, never answer\n"
    "  --corrupt CTRL       every reply carries a wrong checksum\n"
    "  --fail-ioctl CTRL[=KINDS]\n"
    "                       these requests fail with -1 (EIO); KINDS is a comma-separated\n"
    "                       list of probe, write, read, clear-read, clear-write, clear, all\n"
    "                       (default all)\n";

namespace {

// Inclusive upper bounds that ParseDevice applies to MAJOR and MINOR: "254:0" passes, "4096:0"
// fails.
constexpr unsigned kMaxMajor = 4095;
constexpr unsigned kMaxMinor = 1048575;

// The whole text must be digits: from_chars stops at the first other character, and the ptr == end
// test then rejects "12x". An empty text, an out-of-range result and any value above max all give
// false.
template <typename T>
bool ParseNumber(std::string_view text, T max, T& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value <= max;
}

// Splits "left<separator>right"; false when the separator is missing.
bool Split(std::string_view text, char separator, std::string_view& left, std::string_view& right) {
  // Splits at the first separator only, so "0=write=x" gives left "0" and right "write=x".
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  left = text.substr(0, at);
  right = text.substr(at + 1);
  return true;
}

// Always returns at least one item. "" gives {""}, and "a,,b" gives {"a", "", "b"}, so an empty or
// trailing item reaches the caller as an empty view.
std::vector<std::string_view> SplitAll(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  std::string_view left, right;
  while (Split(text, separator, left, right)) {
    items.push_back(left);
    text = right;
  }
  items.push_back(text);
  return items;
}

// "254:0" gives major 254 and minor 0. "254" fails for lack of a colon, and "254:0:1" fails
// because "0:1" is not all digits.
bool ParseDevice(std::string_view text, DeviceNumber& device) {
  std::string_view major, minor;
  return Split(text, ':', major, minor) && ParseNumber(major, kMaxMajor, device.major) &&
         ParseNumber(minor, kMaxMinor, device.minor);
}

// Used once per parse: handlers report problems through Fail, and Run copies error_ into the
// result.
class Parser {
 public:
  ParsedOptions Run(const std::vector<std::string>& args);

 private:
  // Only names accepted by TakesValue arrive here. --no-reply and --corrupt are the two that fall
  // through to the shared tail.
  bool Option(std::string_view name, std::string_view value);
  bool Controllers(std::string_view list);
  bool Node(std::string_view text);
  // CTRL=N with N from `min` to `max`.
  bool CountFault(std::string_view option, std::string_view text, unsigned min, unsigned max,
                  void (*apply)(Faults&, unsigned));
  bool FailIoctl(std::string_view text);
  // Reads a controller number and notes that `option` named it, to be checked against the
  // controller list once every option is read.
  bool ControllerNumber(std::string_view option, std::string_view text, unsigned& controller);
  // Returns false so that a handler can end with return Fail(...).
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  LaunchOptions options_;
  // Ordered by controller number, so Run reports the lowest out-of-range controller first.
  std::map<unsigned, Faults> faults_;
  std::map<unsigned, std::string> namedBy_;  // the first option naming each controller
  std::string error_;
};

// Also rejects names that take no value but carry one: "--serve=x" is not equal to "--serve", so
// it splits to the name "--serve", which is not in this set and is reported as unknown.
bool TakesValue(std::string_view name) {
  static const std::set<std::string_view> kWithValue = {
      "--controllers", "--node",     "--trace",   "--busy",      "--split",
      "--delay",       "--no-reply", "--corrupt", "--fail-ioctl"};
  return kWithValue.count(name) != 0;
}

ParsedOptions Parser::Run(const std::vector<std::string>& args) {
  // Defaults are set first, so a later --controllers replaces them.
  options_.simulator.controllers = {{{254, 0}, {}}, {{254, 1}, {}}};
  ParsedOptions parsed;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // Returns at once, so words after --help are never checked.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    if (arg == "--serve") {
      options_.serve = true;
      continue;
    }
    // The first word that does not start with '-', or a lone "-", begins COMMAND. For "--trace t
    // ls -l" the command is "ls -l".
    if (arg.size() < 2 || arg[0] != '-') break;  // COMMAND starts here
    std::string_view name = arg, value;
    // "--busy=0=3" gives the name "--busy" and the value "0=3". "--busy 0=3" takes the next word
    // instead. "--trace=" gives an empty inline value, which its handler rejects.
    const bool inlineValue = Split(arg, '=', name, value);
    if (!TakesValue(name)) {
      parsed.error = "unknown option " + std::string(name);
      return parsed;
    }
    if (!inlineValue) {
      // Consumes the next word as the value, so the loop's own ++i then moves past it.
      if (++i == args.size()) {
        parsed.error = "option " + std::string(name) + " needs a value";
        return parsed;
      }
      value = args[i];
    }
    if (!Option(name, value)) {
      parsed.error = error_;
      return parsed;
    }
  }
  // i is now just past "--", at the first command word, or at args.size() when there is none.
  options_.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());

  // Exactly one of --serve and COMMAND is required: both together, or neither, is an error.
  if (options_.serve == !options_.command.empty()) {
    parsed.error = options_.serve ? "--serve takes no COMMAND" : "no COMMAND given";
    return parsed;
  }
  // Done here because a fault may name a controller before --controllers has shrunk or grown the
  // list.
  for (const auto& [controller, faults] : faults_) {
    if (controller >= options_.simulator.controllers.size()) {
      parsed.error = namedBy_[controller] + ": there is no controller " + std::to_string(controller);
      return parsed;
    }
    options_.simulator.controllers[controller].faults = faults;
  }
  parsed.options = std::move(options_);
  return parsed;
}

// A handler's false return always comes with error_ set, since every failure path goes through
// Fail.
bool Parser::Option(std::string_view name, std::string_view value) {
  if (name == "--controllers") return Controllers(value);
  if (name == "--node") return Node(value);
  if (name == "--trace") {
    if (value.empty()) return Fail("--trace needs a file name");
    options_.simulator.tracePath = value;
    return true;
  }
  if (name == "--busy") {
    // The lambdas capture nothing, so they convert to the plain function pointer that CountFault
    // takes.
    return CountFault(name, value, 0, 1000, [](Faults& f, unsigned n) { f.busyAnswers = static_cast<int>(n); });
  }
  if (name == "--split") {
    return CountFault(name, value, 1, 65541, [](Faults& f, unsigned n) { f.replyReads = static_cast<int>(n); });
  }
  if (name == "--delay") {
    return CountFault(name, value, 0, 3600000,
                      [](Faults& f, unsigned n) { f.replyDelay = std::chrono::milliseconds(n); });
  }
  if (name == "--fail-ioctl") return FailIoctl(value);
  unsigned controller = 0;
  if (!ControllerNumber(name, value, controller)) return false;
  if (name == "--no-reply") faults_[controller].noReply = true;
  if (name == "--corrupt") faults_[controller].corruptChecksum = true;
  return true;
}

// The new list replaces the old one only when every item parses, and a repeated --controllers
// keeps the last one. An empty LIST leaves no controllers, so any fault option then fails in Run.
bool Parser::Controllers(std::string_view list) {
  std::vector<ControllerConfig> controllers;
  if (!list.empty()) {
    for (std::string_view item : SplitAll(list, ',')) {
      DeviceNumber device;
      if (!ParseDevice(item, device)) {
        return Fail("--controllers: \"" + std::string(item) + "\" is not MAJOR:MINOR");
      }
      for (const ControllerConfig& known : controllers) {
        // Duplicates are found by a linear scan of the items kept so far.
        if (known.device == device) return Fail("--controllers: " + std::string(item) + " given twice");
      }
      controllers.push_back({device, {}});
    }
  }
  options_.simulator.controllers = std::move(controllers);
  return true;
}

// Accepts "3=254:0" with N from 0 to 999999. Only a repeated N is rejected; one device under two
// node numbers is allowed.
bool Parser::Node(std::string_view text) {
  std::string_view number, device;
  InitialNode node;
  if (!Split(text, '=', number, device) || !ParseNumber(number, 999999u, node.number) ||
      !ParseDevice(device, node.device)) {
    return Fail("--node: \"" + std::string(text) + "\" is not N=MAJOR:MINOR");
  }
  for (const InitialNode& known : options_.simulator.nodes) {
    if (known.number == node.number) return Fail("--node: node " + std::string(number) + " given twice");
  }
  options_.simulator.nodes.push_back(node);
  return true;
}

// Accepts 0 to 1000. try_emplace gives even a count fault's controller an entry, so Run
// range-checks it. emplace keeps the first option that named it.
bool Parser::ControllerNumber(std::string_view option, std::string_view text,
                              unsigned& controller) {
  if (!ParseNumber(text, 1000u, controller)) {
    return Fail(std::string(option) + ": \"" + std::string(text) + "\" is not a controller number");
  }
  faults_.try_emplace(controller);
  namedBy_.emplace(controller, option);
  return true;
}

// The controller is read before the count, so in "x=abc" the controller is the part reported.
// "--split 1=0" fails with "is not a number from 1 to 65541".
bool Parser::CountFault(std::string_view option, std::string_view text, unsigned min,
                        unsigned max, void (*apply)(Faults&, unsigned)) {
  std::string_view controllerText, countText;
  unsigned count = 0;
  if (!Split(text, '=', controllerText, countText)) {
    return Fail(std::string(option) + ": \"" + std::string(text) + "\" is not CTRL=N");
  }
  unsigned controller = 0;
  if (!ControllerNumber(option, controllerText, controller)) return false;
  // ParseNumber checks only the upper bound, so the lower bound is tested here.
  if (!ParseNumber(countText, max, count) || count < min) {
    return Fail(std::string(option) + ": \"" + std::string(countText) + "\" is not a number from " +
                std::to_string(min) + " to " + std::to_string(max));
  }
  // Repeating the same option for one controller overwrites its field, while different fault
  // options for it accumulate.
  apply(faults_[controller], count);
  return true;
}

// Each kind maps to RequestKind bits, and "clear" is the union of clear-read and clear-write.
bool Parser::FailIoctl(std::string_view text) {
  static const std::map<std::string_view, unsigned> kKinds = {
      {"probe", static_cast<unsigned>(RequestKind::kProbe)},
      {"write", static_cast<unsigned>(RequestKind::kWrite)},
      {"read", static_cast<unsigned>(RequestKind::kRead)},
      {"clear-read", static_cast<unsigned>(RequestKind::kClearRead)},
      {"clear-write", static_cast<unsigned>(RequestKind::kClearWrite)},
      {"clear", static_cast<unsigned>(RequestKind::kClearRead) |
                    static_cast<unsigned>(RequestKind::kClearWrite)},
      {"all", kAllRequestKinds},
  };
  std::string_view controllerText = text, kinds = "all";
  // If there is no '=', Split leaves both views as they were, so "1" keeps kinds "all". "1=" also
  // becomes "all".
  if (Split(text, '=', controllerText, kinds) && kinds.empty()) kinds = "all";
  unsigned controller = 0;
  if (!ControllerNumber("--fail-ioctl", controllerText, controller)) return false;
  unsigned bits = 0;
  // "write,read" ORs two kinds together. A trailing comma leaves an empty item, which fails as the
  // unknown kind "".
  for (std::string_view kind : SplitAll(kinds, ',')) {
    auto it = kKinds.find(kind);
    if (it == kKinds.end()) return Fail("--fail-ioctl: unknown request kind \"" + std::string(kind) + "\"");
    bits |= it->second;
  }
  // ORed into the existing bits, so repeated --fail-ioctl options for one controller add kinds up.
  faults_[controller].failingRequests |= bits;
  return true;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) { return Parser().Run(args); }

}  // namespace qorsim
