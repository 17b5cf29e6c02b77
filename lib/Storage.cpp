// RAID set, hot-spare, volume set and pass-through disk commands. Each sends one frame,
// passes a reply capacity of 64 and maps every valid reply by rule A/M.
#include <string.h>

#include <array>
#include <cstdint>
#include <limits>

#include "Exchange.h"
#include "Frame.h"
#include "Qorlib.h"
#include "StatusCommand.h"

namespace {

namespace frame = qor::frame;
using qorlib::Rule;

constexpr uint8_t kCreatePassthroughDisk = 0x40;
constexpr uint8_t kModifyPassthroughDisk = 0x41;
constexpr uint8_t kDelPassthroughDisk = 0x42;
constexpr uint8_t kIdentifyDisk = 0x43;
constexpr uint8_t kCreateRaidSet = 0x50;
constexpr uint8_t kDelRaidSet = 0x51;
constexpr uint8_t kExpandRaidSet = 0x52;
constexpr uint8_t kActiveRaidSet = 0x53;
constexpr uint8_t kCreateHotSpare = 0x54;
constexpr uint8_t kDeleteHotSpare = 0x55;
constexpr uint8_t kCreateVolSet = 0x60;
constexpr uint8_t kModifyVolSet = 0x61;
constexpr uint8_t kDelVolSet = 0x62;
constexpr uint8_t kStartCheckVolume = 0x63;
constexpr uint8_t kStopCheckVolume = 0x64;

constexpr int kStorageCapacity = 64;

constexpr size_t kRaidSetNameWidth = 16;
// The create frame carries the 4-byte drive mask at the start of the parameters and the raid set
// name in the 16 bytes right after it; any bytes the call does not fill go out as zeros.
constexpr size_t kCreateRaidSetSize = 27;
constexpr size_t kExpandRaidSetSize = 18;
constexpr size_t kHotSpareSize = 11;
constexpr size_t kVolSetSize = 42;
constexpr size_t kPassDiskSize = 14;
constexpr size_t kIdentifyDiskSize = 12;

// Volume set frame offsets.
constexpr size_t kVolNameOffset = 7;
// The volume name field starts at 7, the 64-bit sector count fills 23 to 30, and the record's
// parameter bytes follow it at 31.
constexpr size_t kVolSectorsOffset = 23;
constexpr size_t kVolParamOffset = 31;

// Each caller record states its own size in nSize; a record whose nSize differs from the size of
// its struct is refused with RC_BAD_PARAM before anything is built.
constexpr uint32_t kVolSetCapSize = sizeof(_VOLUMESET_CAP);
constexpr uint32_t kNewVolSetCapSize = sizeof(_NEW_VOLUMESET_CAP);
constexpr uint32_t kPassDiskCapSize = sizeof(_PASS_DISK_CAP);

// A frame built field by field: header first, then the parameters, then Send() seals it.
template <size_t N>
class Request {
 public:
  // The length field counts the frame without its fixed overhead, so every Request size N yields a
  // matching header with no per-command arithmetic.
  explicit Request(uint8_t command) {
    frame::WriteHeader(bytes_.data(), static_cast<uint16_t>(N - frame::kOverhead), command);
  }
  // params() is relative to the parameter area, while at() takes an absolute frame offset, as the
  // volume set offsets do.
  uint8_t* params() { return bytes_.data() + frame::kParamOffset; }
  uint8_t* at(size_t offset) { return bytes_.data() + offset; }
  // The checksum covers all N bytes as they stand now, so every field must be written before Send;
  // a byte changed afterwards would go out unsealed.
  int Send(QorInterface& transport) {
    frame::Seal(bytes_.data(), N);
    return qorlib::ExchangeForStatus(transport, bytes_.data(), N, kStorageCapacity, Rule::AM);
  }

 private:
  // Zero-initialised, so a field a command leaves alone, such as a refused raid set name, reaches
  // the firmware as zeros.
  std::array<uint8_t, N> bytes_{};
};

// A raid set, volume set or disk number travels as the one byte of an index request.
int SendNumber(CQorlib& lib, uint8_t command, char number) {
  // The char is reinterpreted as a byte: a negative number such as -1 goes out as 255.
  return qorlib::SendIndex(lib, command, static_cast<uint8_t>(number), kStorageCapacity,
                           Rule::AM);
}

int SendDriveMask(CQorlib& lib, uint8_t command, unsigned int driveMask) {
  if (!lib.IsValidHandle()) return RC_NO_SESSION;
  Request<kHotSpareSize> request(command);
  frame::PutLE32(request.params(), driveMask);
  return request.Send(*lib.pInterface);
}

// Capacity in units of 10^9 bytes as a count of 512-byte sectors, truncated. Negative and
// NaN capacities give 0; capacities beyond the 64-bit range saturate instead of overflowing
// the conversion.
uint64_t SectorCount(double capacity) {
  // For example, a capacity of 2.5 gives 2.5e9 / 512 = 4882812.5 and a count of 4882812 sectors.
  const double sectors = capacity * 1000 * 1000 * 1000 / 512;
  // Written as a negated comparison so that NaN, for which every comparison is false, also lands
  // here.
  if (!(sectors > 0)) return 0;
  // 2^64 is exactly representable as a double; converting any value at or above it to uint64_t
  // would be undefined, so the check uses >=.
  constexpr double kBeyondRange = 18446744073709551616.0;  // 2^64
  if (sectors >= kBeyondRange) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(sectors);
}

// The fields the two volume set records share, in frame order.
template <typename VolumeRecord>
void PutVolumeSet(Request<kVolSetSize>& request, const VolumeRecord& record) {
  *request.params() = record.bSetNo;
  // The whole name array is copied as it is, with no check for a NUL, unlike the raid set name.
  memcpy(request.at(kVolNameOffset), record.cName, sizeof(record.cName));
  frame::PutLE64(request.at(kVolSectorsOffset), SectorCount(record.dCapacity));
  memcpy(request.at(kVolParamOffset), record.bParam, sizeof(record.bParam));
}

int SendPassDisk(CQorlib& lib, uint8_t command, const _PASS_DISK_CAP* record) {
  // The record is checked before the session, so a bad record yields RC_BAD_PARAM even when there
  // is no transport.
  if (record == nullptr || record->nSize != kPassDiskCapSize) return RC_BAD_PARAM;
  if (!lib.IsValidHandle()) return RC_NO_SESSION;
  Request<kPassDiskSize> request(command);
  memcpy(request.params(), record->bParam, sizeof(record->bParam));
  return request.Send(*lib.pInterface);
}

}  // namespace

int CQorlib::QorCreateRaidSet(unsigned int driveMask, char* name) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  Request<kCreateRaidSetSize> request(kCreateRaidSet);
  frame::PutLE32(request.params(), driveMask);
  // A missing or too-long name is not refused; the firmware then gets an empty one.
  if (name != nullptr) {
    const size_t n = strnlen(name, kRaidSetNameWidth + 1);
    // A name of exactly 16 characters fills the field with no NUL; a shorter one is followed by
    // the zeros already in the frame.
    if (n <= kRaidSetNameWidth) memcpy(request.params() + 4, name, n);
  }
  return request.Send(*pInterface);
}

int CQorlib::QorDelRaidSet(char raidSet) { return SendNumber(*this, kDelRaidSet, raidSet); }

int CQorlib::QorExpandRaidSet(char raidSet, unsigned int driveMask) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  Request<kExpandRaidSetSize> request(kExpandRaidSet);
  // The raid set number takes the first parameter byte, so the drive mask is written one byte
  // later than in the create and hot-spare frames.
  request.params()[0] = static_cast<uint8_t>(raidSet);
  frame::PutLE32(request.params() + 1, driveMask);
  return request.Send(*pInterface);
}

int CQorlib::QorActiveRaidSet(char raidSet) {
  return SendNumber(*this, kActiveRaidSet, raidSet);
}

int CQorlib::QorCreateHotSpare(unsigned int driveMask) {
  return SendDriveMask(*this, kCreateHotSpare, driveMask);
}

int CQorlib::QorDeleteHotSpare(unsigned int driveMask) {
  return SendDriveMask(*this, kDeleteHotSpare, driveMask);
}

int CQorlib::QorCreateVolSet(_VOLUMESET_CAP* record) {
  if (record == nullptr || record->nSize != kVolSetCapSize) return RC_BAD_PARAM;
  if (!IsValidHandle()) return RC_NO_SESSION;
  Request<kVolSetSize> request(kCreateVolSet);
  PutVolumeSet(request, *record);
  return request.Send(*pInterface);
}

int CQorlib::QorModifyVolSet(_NEW_VOLUMESET_CAP* record) {
  if (record == nullptr || record->nSize != kNewVolSetCapSize) return RC_BAD_PARAM;
  if (!IsValidHandle()) return RC_NO_SESSION;
  Request<kVolSetSize> request(kModifyVolSet);
  PutVolumeSet(request, *record);
  return request.Send(*pInterface);
}

int CQorlib::QorDelVolSet(char volumeSet) { return SendNumber(*this, kDelVolSet, volumeSet); }

int CQorlib::QorStartCheckVolume(char volumeSet) {
  return SendNumber(*this, kStartCheckVolume, volumeSet);
}

// Unlike the start command, no volume set number is sent: the request is the bare command.
int CQorlib::QorStopCheckVolume() {
  return qorlib::SendCommandOnly(*this, kStopCheckVolume, kStorageCapacity, Rule::AM);
}

int CQorlib::QorCreatePassthroughDisk(_PASS_DISK_CAP* record) {
  return SendPassDisk(*this, kCreatePassthroughDisk, record);
}

int CQorlib::QorModifyPassthroughDisk(_PASS_DISK_CAP* record) {
  return SendPassDisk(*this, kModifyPassthroughDisk, record);
}

int CQorlib::QorDelPassthroughDisk(char disk) {
  return SendNumber(*this, kDelPassthroughDisk, disk);
}

int CQorlib::QorIdentifyDisk(unsigned char selector, unsigned int parameter) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  // The selector takes the first parameter byte and the 32-bit parameter follows it in
  // little-endian order.
  Request<kIdentifyDiskSize> request(kIdentifyDisk);
  request.params()[0] = selector;
  frame::PutLE32(request.params() + 1, parameter);
  return request.Send(*pInterface);
}
