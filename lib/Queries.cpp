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
// Presence is judged only on a record just filled: a refusing status byte 0 also reads as
// RC_OK, and the untouched record must not then decide the result.
template <typename Record, typename IsPresent>
int QueryRecord(CQorlib& lib, uint8_t command, char index, Record* record,
                IsPresent isPresent) {
  if (!lib.IsValidHandle()) return RC_NO_SESSION;
  if (record == nullptr) return RC_BAD_PARAM;
  const auto request = qorlib::IndexRequest(command, static_cast<uint8_t>(index));
  ReplyBuffer reply;
  int result = RC_OK;
  if (!FetchData(*lib.pInterface, request.data(), request.size(), reply, &result))
    return result;
  memcpy(record, reply.data() + frame::kPayloadOffset, sizeof(Record));
  return isPresent(*record) ? RC_OK : RC_NOT_PRESENT;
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
  return QueryRecord(*this, kRaidSetCommand, index, record,
                     [](const sGUI_RAIDSET& r) { return r.bRaidSetPresent != 0; });
}

int CQorlib::QorGetVolSetInfo(char index, sGUI_VOLUMESET* record) {
  return QueryRecord(*this, kVolSetCommand, index, record,
                     [](const sGUI_VOLUMESET& r) { return r.nVolSetPresent != 0; });
}

int CQorlib::QorGetPhysicalDriveInfo(char index, sGUI_PHY_DRV* record) {
  return QueryRecord(*this, kDriveCommand, index, record,
                     [](const sGUI_PHY_DRV& r) { return r.bDrivePresent != 0; });
}
