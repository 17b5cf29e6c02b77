// The configuration queries: the system information and the records of one raid set, volume
// set or physical drive, each the verbatim payload of one reply.
#include <string.h>

#include <array>
#include <cstdint>

#include "Exchange.h"
#include "Frame.h"
#include "Qorlib.h"

namespace {

namespace frame = qor::frame;
using qorlib::Rule;
using qorlib::Scope;

constexpr uint8_t kSysInfoCommand = 0x23;
constexpr uint8_t kRaidSetCommand = 0x20;
constexpr uint8_t kVolSetCommand = 0x21;
constexpr uint8_t kDriveCommand = 0x22;
constexpr int kReplyCapacity = 1024;
using ReplyBuffer = std::array<uint8_t, kReplyCapacity>;

static_assert(frame::kPayloadOffset + sizeof(sSYSTEM_INFO) <= kReplyCapacity);

// Makes the exchange and judges the reply by rule A/M on status replies only; every other
// valid reply is data, the 7-byte 'A' included. Returns true when the reply in `reply` is
// data to copy; otherwise *result holds the answer.
bool FetchData(QorInterface& transport, const uint8_t* request, size_t requestLength,
               ReplyBuffer& reply, int* result) {
  const auto verdict = qorlib::Exchange(transport, request, requestLength, reply.data(),
                                        kReplyCapacity, Rule::AM, Scope::StatusReplyOnly);
  *result = verdict.result;
  return verdict.accepted;
}

// The record queries copy record-size bytes whatever the reply's length; the reply buffer is
// cleared first, so a short reply leaves zeros, not a previous call's bytes, in the record.
template <typename Record>
int QueryRecord(QorInterface& transport, uint8_t command, char index, Record* record) {
  const auto request = qorlib::IndexRequest(command, static_cast<uint8_t>(index));
  ReplyBuffer reply;
  int result = RC_OK;
  if (!FetchData(transport, request.data(), request.size(), reply, &result)) return result;
  memcpy(record, reply.data() + frame::kPayloadOffset, sizeof(Record));
  return RC_OK;
}

}  // namespace

// The record is cleared before the exchange, so every failure past the argument test leaves
// it all zeros.
int CQorlib::QorGetSysInfo(sSYSTEM_INFO* info) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  if (info == nullptr) return RC_BAD_PARAM;
  memset(info, 0, sizeof(*info));
  const auto request = qorlib::CommandOnlyRequest(kSysInfoCommand);
  ReplyBuffer reply;
  int result = RC_OK;
  if (!FetchData(*pInterface, request.data(), request.size(), reply, &result)) return result;
  memcpy(info, reply.data() + frame::kPayloadOffset, sizeof(*info));
  return RC_OK;
}

// The three record queries leave the record untouched on failure; an absent object comes
// back as RC_NOT_PRESENT with its record filled in. The index goes out unchanged.
int CQorlib::QorGetRaidSetInfo(char index, sGUI_RAIDSET* record) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  if (record == nullptr) return RC_BAD_PARAM;
  const int result = QueryRecord(*pInterface, kRaidSetCommand, index, record);
  if (result != RC_OK) return result;
  return record->bRaidSetPresent != 0 ? RC_OK : RC_NOT_PRESENT;
}

int CQorlib::QorGetVolSetInfo(char index, sGUI_VOLUMESET* record) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  if (record == nullptr) return RC_BAD_PARAM;
  const int result = QueryRecord(*pInterface, kVolSetCommand, index, record);
  if (result != RC_OK) return result;
  return record->nVolSetPresent != 0 ? RC_OK : RC_NOT_PRESENT;
}

int CQorlib::QorGetPhysicalDriveInfo(char index, sGUI_PHY_DRV* record) {
  if (!IsValidHandle()) return RC_NO_SESSION;
  if (record == nullptr) return RC_BAD_PARAM;
  const int result = QueryRecord(*pInterface, kDriveCommand, index, record);
  if (result != RC_OK) return result;
  return record->bDrivePresent != 0 ? RC_OK : RC_NOT_PRESENT;
}
