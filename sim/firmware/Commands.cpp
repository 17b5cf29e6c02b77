/*
 * Answers one firmware command frame. AnswerFrame finds the command code in a fixed table, applies
 * that entry's login rule, checks the exact parameter count, and only then calls the handler with
 * the parameter bytes. Because the size is checked first, handlers read fixed offsets of their
 * parameters without bounds checks, except those marked variable, which check their size
 * themselves. Handlers change the Controller through its accessors and return either a one-letter
 * status reply or a data reply.
 */
#include "Commands.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "Frame.h"
#include "QorFactory.h"
#include "Secret.h"

namespace qorsim {
namespace {

namespace frame = qor::frame;
using Params = std::span<const uint8_t>;
using Handler = Bytes (*)(Controller&, Params);

// Picks the status a caller without a login gets: kLogin answers login-needed, kLoginOrRejected
// answers password-rejected.
enum class Access {
  kOpen,
  kLogin,            // 'M' without a login
  kLoginOrRejected,  // 'J' without a login
};

// SIZE_MAX can never equal a real parameter count, so AnswerFrame skips its size check for these
// entries.
constexpr size_t kVariableSize = SIZE_MAX;  // the handler checks the size itself

struct Command {
  uint8_t code;
  Access access;
  size_t paramSize;
  Handler handler;
};

Bytes Answer(Status letter) { return StatusReply(letter); }
// An operation that returns a Change is answered with only its status.
Bytes Answer(Change change) { return StatusReply(change.status); }

template <typename Container>
Bytes Data(const Container& payload) {
  // Accepts any contiguous container with data() and size().
  return DataReply(std::span<const uint8_t>(payload.data(), payload.size()));
}

std::string_view Text(Params p) { return {reinterpret_cast<const char*>(p.data()), p.size()}; }

// The frame code writes 64-bit numbers but has no reader for them.
uint64_t ReadLE64(const uint8_t* p) {
  uint64_t v = 0;
  // Built from the highest byte down: bytes 01 02 followed by six zeros give 0x0201.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The command table's sizes guarantee the source is long enough; the check keeps a table
// mistake from reading past the request.
template <size_t N>
void CopyInto(std::array<uint8_t, N>& field, Params source) {
  // A source that is too short leaves the field as it was.
  if (source.size() >= N) std::copy_n(source.begin(), N, field.begin());
}

// Privileged frames: byte 6 holds the code's length byte, the code follows at byte 7. The
// set-serial frame says 15 before its 16-byte code; the others say 8 before 8 bytes.
constexpr uint8_t kSerialCodeLengthByte = 15;
constexpr uint8_t kSettingCodeLengthByte = 8;

Status CheckFactoryCode(Params p, uint8_t lengthByte, std::string_view code) {
  // A wrong length byte is a bad parameter and is checked before the code; a correct length with a
  // wrong code gets the bad-factory-code status instead.
  if (p[0] != lengthByte) return status::kBadParameter;
  return SecretsEqual(Text(p.subspan(1, code.size())), code) ? status::kAccepted
                                                             : status::kBadFactoryCode;
}

Status CheckSettingCode(Params p) {
  return CheckFactoryCode(p, kSettingCodeLengthByte, qor::factory::kSettingCode);
}

// The length byte plus the 16-byte code field: SetModel's 25 parameters leave 8 payload bytes,
// SetSerial's 33 leave 16.
constexpr size_t kPrivilegedPayload = 17;  // the payload after the 16-byte code field

// A privileged frame that sets one field from its payload once the code checks out.
template <size_t N>
Bytes SetPrivileged(Params p, uint8_t lengthByte, std::string_view code,
                    std::array<uint8_t, N>& field) {
  const Status s = CheckFactoryCode(p, lengthByte, code);
  // On a rejected code the field is left unchanged and only the status goes back.
  if (s == status::kAccepted) CopyInto(field, p.subspan(kPrivilegedPayload));
  return Answer(s);
}

template <size_t N>
Bytes SetWithSettingCode(Params p, std::array<uint8_t, N>& field) {
  return SetPrivileged(p, kSettingCodeLengthByte, qor::factory::kSettingCode, field);
}

Bytes SetSerial(Controller& c, Params p) {
  return SetPrivileged(p, kSerialCodeLengthByte, qor::factory::kSerialCode, c.identity().serial);
}

Bytes SetVendor(Controller& c, Params p) { return SetWithSettingCode(p, c.identity().vendor); }
Bytes SetModel(Controller& c, Params p) { return SetWithSettingCode(p, c.identity().model); }

Bytes SetMacAddress(Controller& c, Params p) {
  return SetWithSettingCode(p, c.settings().macAddress);
}

Bytes SetClock(Controller& c, Params p) {
  const Status s = CheckSettingCode(p);
  if (s != status::kAccepted) return Answer(s);
  // The clock fields follow the 8-byte code directly.
  const DateTime t{2000 + p[9], p[10], p[11], p[12], p[13], p[14]};
  // The year byte is added to 2000, so 0..255 maps to 2000..2255; an invalid date such as month 13
  // is refused and the clock keeps its time.
  if (!IsValidDateTime(t)) return Answer(status::kBadParameter);
  c.clock().Set(t);
  return Answer(status::kAccepted);
}

Bytes Identify(Controller&, Params) {
  // Subtracting 1 leaves out the string's terminating NUL.
  return DataReply(std::span(reinterpret_cast<const uint8_t*>(qor::factory::kIdentityString),
                             sizeof qor::factory::kIdentityString - 1));
}

Bytes Login(Controller& c, Params p) {
  // The password is length-prefixed and must fill the parameters exactly: "abc" comes as {3, 'a',
  // 'b', 'c'}, four bytes.
  if (p.empty() || p.size() != p[0] + size_t{1} || p[0] > Controller::kMaxPassword) {
    return Answer(status::kBadParameter);
  }
  return Answer(c.Login(Text(p.subspan(1))));
}

Bytes Logout(Controller& c, Params) {
  c.Logout();
  return Answer(status::kAccepted);
}

Bytes SetPassword(Controller& c, Params p) {
  // The fixed 16 parameters are a length byte followed by the password bytes; only the first n of
  // them are used.
  const size_t n = p[0];
  if (n > Controller::kMaxPassword) return Answer(status::kBadParameter);
  const Params password = p.subspan(1, n);
  // A password containing a NUL byte is refused.
  if (std::find(password.begin(), password.end(), 0) != password.end()) {
    return Answer(status::kBadParameter);
  }
  c.SetPassword(Text(password));
  return Answer(status::kAccepted);
}

Bytes LogoPage(Controller& c, Params p) {
  constexpr uint8_t kMarker[] = {0x55, 0xAA, 0xA5, 0x5A};
  constexpr uint8_t kClearPage = 255;
  // Layout: page number, a four-byte marker, then the page data.
  if (p.size() < 5 || !std::equal(std::begin(kMarker), std::end(kMarker), p.begin() + 1)) {
    return Answer(status::kBadParameter);
  }
  const uint8_t page = p[0];
  const Params data = p.subspan(5);
  Logo& logo = c.logo();
  // Page 255 with no data resets the whole logo, including the loaded-page mask.
  if (page == kClearPage && data.empty()) {
    logo = Logo{};
    return Answer(status::kAccepted);
  }
  if (page >= Logo::kPages || data.size() != Logo::kPageSize) {
    return Answer(status::kBadParameter);
  }
  // Page 0 starts with a little-endian 16-bit image size, which may not exceed kMaxImage.
  if (page == 0 && frame::GetLE16(data.data()) > Logo::kMaxImage) {
    return Answer(status::kBadParameter);
  }
  std::copy(data.begin(), data.end(), logo.buffer.begin() + page * Logo::kPageSize);
  // One bit per page: loading page 2 sets bit 0x04.
  logo.pagesLoaded = static_cast<uint8_t>(logo.pagesLoaded | 1u << page);
  return Answer(status::kAccepted);
}

Bytes PollEvents(Controller& c, Params) {
  // A single byte: the event log's current index.
  const uint8_t index[] = {c.events().Index()};
  return DataReply(index);
}

Bytes EventPage(Controller& c, Params p) { return Data(c.events().EncodePage(p[0])); }

Bytes HardwareMonitorReadings(Controller& c, Params) {
  return DataReply(HardwareMonitor::Payload(c.Sensors()));
}

Bytes Smart(Controller& c, Params p) {
  constexpr std::string_view kTag = "SmrT";
  // Layout: type, the four-byte tag, drive slot, then a value used by type 4.
  if (Text(p.subspan(1, 4)) != kTag) return Answer(status::kBadParameter);
  const uint8_t type = p[0];
  const uint8_t slot = p[5];
  const uint8_t value2 = p[6];
  constexpr uint8_t kTypesWithDrive[] = {0, 1, 4, 8, 9, 18};
  if (std::find(std::begin(kTypesWithDrive), std::end(kTypesWithDrive), type) ==
      std::end(kTypesWithDrive)) {
    // Types outside this list are accepted without looking at any drive.
    return Answer(status::kAccepted);
  }
  if (slot >= Storage::kDriveSlots || !c.storage().DriveAt(slot)) {
    return Answer(status::kNotPossible);
  }
  const Drive& drive = *c.storage().DriveAt(slot);
  // Types 4 and 9 also work while SMART is off on the drive.
  const bool needsSmart = type == 0 || type == 1 || type == 8 || type == 18;
  if (needsSmart && !drive.smartEnabled) return Answer(status::kNotPossible);
  switch (type) {
    case 0:
    case 1: {
      const auto block =
          type == 0 ? SmartAttributeBlock(c.SmartFiguresOf(slot)) : SmartThresholdBlock();
      // For slot 3 the payload is 3, 0, then the block.
      Bytes payload(2 + block.size());  // slot, 0, then the block
      payload[0] = slot;
      std::copy(block.begin(), block.end(), payload.begin() + 2);
      return DataReply(payload);
    }
    case 4: {
      // A value of 1 turns SMART on and 0 turns it off; the value is echoed back.
      if (value2 > 1) return Answer(status::kBadParameter);
      c.storage().SetSmart(slot, value2 == 1);
      const uint8_t payload[] = {value2, 0};
      return DataReply(payload);
    }
    case 8: {
      const uint8_t payload[] = {0, 0};  // no attribute has crossed its threshold
      return DataReply(payload);
    }
    case 9: {
      const uint8_t payload[] = {static_cast<uint8_t>(drive.smartEnabled ? 1 : 0), 1};
      return DataReply(payload);
    }
    // Type 18, the only remaining type in the list, returns the drive's summary.
    default: return Data(SmartSummary(slot, drive.smartEnabled, c.SmartFiguresOf(slot)));
  }
}

Bytes Snmp(Controller& c, Params p) {
  if (p.empty()) return Answer(status::kAccepted);
  // A system description: the model and the firmware version.
  const auto& model = c.identity().model;
  std::string text(model.begin(), model.end());
  // Trailing spaces are removed; a model of only spaces gives npos + 1 == 0 and is erased
  // completely, leaving just the space and the version.
  text.erase(text.find_last_not_of(' ') + 1);
  text += ' ';
  text += Controller::FirmwareVersion();
  return DataReply(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes RaidSetInfo(Controller& c, Params p) { return Data(c.storage().RaidSetRecord(p[0])); }
Bytes VolumeSetInfo(Controller& c, Params p) { return Data(c.storage().VolumeSetRecord(p[0])); }
Bytes DriveInfo(Controller& c, Params p) { return Data(c.DriveRecord(p[0])); }
Bytes SystemInfo(Controller& c, Params) { return Data(c.SystemInformation()); }

Bytes ClearEvents(Controller& c, Params) {
  c.events().Clear();
  return Answer(status::kAccepted);
}

Bytes MuteBeeper(Controller& c, Params) {
  c.MuteAlarm();
  return Answer(status::kAccepted);
}

// A one-byte setting with values 0..highest.
template <uint8_t Settings::*Field, uint8_t highest>
Bytes SetByte(Controller& c, Params p) {
  // Values above `highest` are refused and the setting stays as it was.
  if (p[0] > highest) return Answer(status::kBadParameter);
  c.settings().*Field = p[0];
  return Answer(status::kAccepted);
}

Bytes SetBeeper(Controller& c, Params p) {
  const Bytes reply = SetByte<&Settings::beeper, 1>(c, p);
  // The alarm is muted whenever the beeper ends up at 0, including when a rejected value left it
  // at 0.
  if (c.settings().beeper == 0) c.MuteAlarm();
  return reply;
}

Bytes Reset(Controller& c, Params) {
  c.Reset();
  return Answer(status::kAccepted);
}

Bytes SetTerminalPort(Controller& c, Params p) {
  // Byte 2 must be exactly 1 and is not stored; only bytes 0, 1 and 3 are kept.
  if (p[0] > 1 || p[1] > 7 || p[2] != 1 || p[3] > 1) return Answer(status::kBadParameter);
  c.settings().terminalPort = {p[0], p[1], p[3]};
  return Answer(status::kAccepted);
}

Bytes SetNetworkAddress(Controller& c, Params p) {
  if (p[0] > 1) return Answer(status::kBadParameter);
  // Byte 0 (0 or 1) goes into dhcp; the address bytes follow from byte 1.
  c.settings().dhcp = p[0];
  CopyInto(c.settings().ipAddress, p.subspan(1));
  return Answer(status::kAccepted);
}

Bytes CreatePassThrough(Controller& c, Params p) {
  // The first seven parameter bytes are passed as a fixed-size span.
  return Answer(c.CreatePassThrough(p.first<7>(), EventSource::kCommand));
}

Bytes ModifyPassThrough(Controller& c, Params p) {
  return Answer(c.ModifyPassThrough(p.first<7>(), EventSource::kCommand));
}

Bytes DeletePassThrough(Controller& c, Params p) {
  return Answer(c.DeletePassThrough(p[0], EventSource::kCommand));
}

Bytes IdentifyDisk(Controller& c, Params p) {
  // A one-byte argument followed by a little-endian 32-bit value.
  return Answer(c.storage().IdentifyDisk(p[0], frame::GetLE32(&p[1])));
}

Name16 NameAt(Params p, size_t offset) {
  Name16 name;
  // Copies the 16 bytes at `offset`; the command's fixed size guarantees they are there.
  std::copy_n(p.begin() + offset, name.size(), name.begin());
  return name;
}

Bytes CreateRaidSet(Controller& c, Params p) {
  // A little-endian 32-bit value at byte 0 and the 16-byte name at byte 4 make up its 20
  // parameters.
  return Answer(c.CreateRaidSet(frame::GetLE32(&p[0]), NameAt(p, 4), EventSource::kCommand));
}

Bytes DeleteRaidSet(Controller& c, Params p) {
  return Answer(c.DeleteRaidSet(p[0], EventSource::kCommand));
}

Bytes ExpandRaidSet(Controller& c, Params p) {
  return Answer(c.ExpandRaidSet(p[0], frame::GetLE32(&p[1]), EventSource::kCommand));
}

Bytes ActivateRaidSet(Controller& c, Params p) { return Answer(c.storage().ActivateRaidSet(p[0])); }

Bytes CreateHotSpares(Controller& c, Params p) {
  return Answer(c.storage().CreateHotSpares(frame::GetLE32(&p[0])));
}

Bytes DeleteHotSpares(Controller& c, Params p) {
  return Answer(c.storage().DeleteHotSpares(frame::GetLE32(&p[0])));
}

// Volume set frames: set number, name (16), sector count (8), parameter bytes.
constexpr size_t kVolumeName = 1;
constexpr size_t kVolumeSectors = 17;
constexpr size_t kVolumeParams = 25;

Bytes CreateVolumeSet(Controller& c, Params p) {
  // Create passes nine parameter bytes from offset 25; Modify below passes eight.
  std::array<uint8_t, 9> params;
  std::copy_n(p.begin() + kVolumeParams, params.size(), params.begin());
  return Answer(c.CreateVolumeSet(p[0], NameAt(p, kVolumeName), ReadLE64(&p[kVolumeSectors]),
                                  params, EventSource::kCommand));
}

Bytes ModifyVolumeSet(Controller& c, Params p) {
  return Answer(c.ModifyVolumeSet(p[0], NameAt(p, kVolumeName), ReadLE64(&p[kVolumeSectors]),
                                  p.subspan(kVolumeParams).first<8>(), EventSource::kCommand));
}

Bytes DeleteVolumeSet(Controller& c, Params p) {
  return Answer(c.DeleteVolumeSet(p[0], EventSource::kCommand));
}

Bytes StartCheck(Controller& c, Params p) {
  return Answer(c.StartCheck(p[0], EventSource::kCommand));
}

Bytes StopCheck(Controller& c, Params) { return Answer(c.storage().StopCheck()); }

// paramSize counts the bytes after the command code.
constexpr Command kCommands[] = {
    {0x10, Access::kOpen, 33, SetSerial},
    {0x11, Access::kOpen, 57, SetVendor},
    {0x12, Access::kOpen, 25, SetModel},
    {0x13, Access::kOpen, 0, Identify},
    {0x14, Access::kOpen, kVariableSize, Login},
    {0x15, Access::kOpen, 0, Logout},
    {0x17, Access::kOpen, 23, SetMacAddress},
    {0x18, Access::kOpen, kVariableSize, LogoPage},
    {0x19, Access::kOpen, 0, PollEvents},
    {0x1A, Access::kOpen, 1, EventPage},
    {0x1B, Access::kOpen, 0, HardwareMonitorReadings},
    {0x1C, Access::kOpen, 7, Smart},
    {0x1D, Access::kOpen, 15, SetClock},
    {0x1E, Access::kOpen, kVariableSize, Snmp},
    {0x20, Access::kOpen, 1, RaidSetInfo},
    {0x21, Access::kOpen, 1, VolumeSetInfo},
    {0x22, Access::kOpen, 1, DriveInfo},
    {0x23, Access::kOpen, 0, SystemInfo},
    {0x24, Access::kLogin, 0, ClearEvents},
    {0x30, Access::kOpen, 0, MuteBeeper},
    {0x31, Access::kLogin, 1, SetBeeper},
    {0x32, Access::kLoginOrRejected, 16, SetPassword},
    {0x33, Access::kLogin, 1, SetByte<&Settings::hostMode, 3>},
    {0x34, Access::kLogin, 1, SetByte<&Settings::rebuildPriority, 3>},
    {0x35, Access::kLogin, 1, SetByte<&Settings::maxAtaMode, 6>},
    {0x36, Access::kLogin, 0, Reset},
    {0x37, Access::kLogin, 6, SetTerminalPort},
    {0x39, Access::kLogin, 5, SetNetworkAddress},
    {0x40, Access::kLogin, 7, CreatePassThrough},
    {0x41, Access::kLogin, 7, ModifyPassThrough},
    {0x42, Access::kLogin, 1, DeletePassThrough},
    {0x43, Access::kLogin, 5, IdentifyDisk},
    {0x50, Access::kLogin, 20, CreateRaidSet},
    {0x51, Access::kLogin, 1, DeleteRaidSet},
    {0x52, Access::kLogin, 11, ExpandRaidSet},
    {0x53, Access::kLogin, 1, ActivateRaidSet},
    {0x54, Access::kLogin, 4, CreateHotSpares},
    {0x55, Access::kLogin, 4, DeleteHotSpares},
    {0x60, Access::kLogin, 35, CreateVolumeSet},
    {0x61, Access::kLogin, 35, ModifyVolumeSet},
    {0x62, Access::kLogin, 1, DeleteVolumeSet},
    {0x63, Access::kLogin, 1, StartCheck},
    {0x64, Access::kLogin, 0, StopCheck},
};

}  // namespace

Bytes AnswerFrame(Controller& controller, std::span<const uint8_t> frame) {
  // The command code sits at a fixed offset in the frame.
  const uint8_t code = frame[frame::kCommandOffset];
  const auto* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [code](const Command& c) { return c.code == code; });
  if (command == std::end(kCommands)) return Answer(status::kUnknownCommand);
  // Access is checked before size, so a caller without a login gets the login status even for a
  // malformed frame.
  if (command->access == Access::kLogin && !controller.LoggedIn()) {
    return Answer(status::kLoginNeeded);
  }
  if (command->access == Access::kLoginOrRejected && !controller.LoggedIn()) {
    return Answer(status::kPasswordRejected);
  }
  // The parameters start at kParamOffset and run for the frame's length less kOverhead and one
  // more byte.
  const Params params = frame.subspan(frame::kParamOffset, frame.size() - frame::kOverhead - 1);
  // A count one byte short or long is refused, so no handler is called with fewer bytes than it
  // reads.
  if (command->paramSize != kVariableSize && params.size() != command->paramSize) {
    return Answer(status::kBadParameter);
  }
  return command->handler(controller, params);
}

}  // namespace qorsim
