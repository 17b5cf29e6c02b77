// The controller command library: one CQorlib object per controller turns typed calls into
// message frames, exchanges them with the firmware over the attached transport and maps the
// replies to result codes.
//
// Every command returns an int: one of the RC_ codes below, or, where a status rule passes it
// on, the controller's status byte itself (0..255). The two ranges share one number space.
// The object takes no lock: callers serialise calls on one controller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LinuxIoctl.h"

// ---------------------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------------------
inline constexpr int RC_OK = 0;
inline constexpr int RC_NOT_IDENTIFIED = 1;  // identify reply lacks the identity string
inline constexpr int RC_BAD_REPLY = 2;       // reply failed frame validation
inline constexpr int RC_SEND_FAILED = 4;     // writing the request failed (reset only)
inline constexpr int RC_NO_REPLY = 5;        // the exchange returned no reply
inline constexpr int RC_BAD_PARAM = 6;       // an argument was rejected; nothing was sent
inline constexpr int RC_REPLY_M = 8;         // the controller answered 'M'
inline constexpr int RC_REPLY_J = 9;         // the controller answered 'J'
inline constexpr int RC_NO_MEMORY = 10;      // a tunnel buffer could not be obtained
inline constexpr int RC_NO_BUFFER = 11;      // the reset's receive buffer could not be obtained
inline constexpr int RC_NO_SESSION = 17;     // no transport is attached
inline constexpr int RC_NOT_PRESENT = 18;    // the queried raid set, volume set or drive is absent

// ---------------------------------------------------------------------------------------
// Wire records: byte images of reply payloads and request parameters. Multi-byte fields are
// little-endian. Spans named bOpaque* are fixed by the firmware and carried unchanged.
// ---------------------------------------------------------------------------------------
#pragma pack(push, 1)

struct sSYSTEM_INFO {
  unsigned char bOpaque0[148];
  int32_t nTotalEvents;       // events the controller holds; read by event page mode 0
  unsigned char bOpaque1[22];
  unsigned char bModelCode;   // the raw hardware-monitor read needs model 5
  unsigned char bOpaque2[81];
};

struct sGUI_RAIDSET {
  unsigned char bOpaque0[61];
  unsigned char bRaidSetPresent;  // zero when no raid set exists at the index
  unsigned char bOpaque1[66];
};

struct sGUI_VOLUMESET {
  unsigned char bOpaque0[16];
  uint32_t nVolSetPresent;        // zero when no volume set exists at the index
  unsigned char bOpaque1[44];
};

struct sGUI_PHY_DRV {
  unsigned char bOpaque0[76];
  unsigned char bDrivePresent;    // zero when no drive exists at the index
  unsigned char bOpaque1[51];
};

struct _HWMON_INFO {
  uint16_t wCount;        // valid entries in wValues
  uint16_t wValues[50];   // entries past wCount are zero
};

// The raw hardware-monitor payload of model 5: at most 94 bytes (reply capacity 100 less
// the frame overhead).
struct _HWMON_5010 {
  unsigned char bData[94];
};

// One event record, laid out by the firmware.
struct sEVET_DATA {
  unsigned char bData[32];
};

#pragma pack(pop)

// Request records the caller fills. 4-byte packing keeps the volume records at 44 and 40
// bytes on every host (natural alignment of double would make the first one 48).
#pragma pack(push, 4)

struct _VOLUMESET_CAP {
  uint32_t nSize;           // must hold 44
  unsigned char bSetNo;     // set number the request addresses
  char cName[16];           // all 16 bytes are sent; no terminator needed
  double dCapacity;         // capacity in units of 10^9 bytes
  unsigned char bParam[9];  // volume parameter bytes, in order
};

struct _NEW_VOLUMESET_CAP {
  uint32_t nSize;           // must hold 40
  unsigned char bSetNo;
  char cName[16];
  double dCapacity;
  unsigned char bParam[8];
};

struct _PASS_DISK_CAP {
  uint32_t nSize;           // must hold 12
  unsigned char bParam[7];  // pass-through disk parameter bytes, in order
};

#pragma pack(pop)

static_assert(sizeof(sSYSTEM_INFO) == 256);
static_assert(offsetof(sSYSTEM_INFO, nTotalEvents) == 148);
static_assert(offsetof(sSYSTEM_INFO, bModelCode) == 174);
static_assert(sizeof(sGUI_RAIDSET) == 128);
static_assert(offsetof(sGUI_RAIDSET, bRaidSetPresent) == 61);
static_assert(sizeof(sGUI_VOLUMESET) == 64);
static_assert(offsetof(sGUI_VOLUMESET, nVolSetPresent) == 16);
static_assert(sizeof(sGUI_PHY_DRV) == 128);
static_assert(offsetof(sGUI_PHY_DRV, bDrivePresent) == 76);
static_assert(sizeof(_HWMON_INFO) == 102);
static_assert(offsetof(_HWMON_INFO, wValues) == 2);
static_assert(sizeof(_HWMON_5010) == 94);
static_assert(sizeof(sEVET_DATA) == 32);
static_assert(sizeof(_VOLUMESET_CAP) == 44);
static_assert(offsetof(_VOLUMESET_CAP, bSetNo) == 4);
static_assert(offsetof(_VOLUMESET_CAP, cName) == 5);
static_assert(offsetof(_VOLUMESET_CAP, dCapacity) == 24);
static_assert(offsetof(_VOLUMESET_CAP, bParam) == 32);
static_assert(sizeof(_NEW_VOLUMESET_CAP) == 40);
static_assert(offsetof(_NEW_VOLUMESET_CAP, bSetNo) == 4);
static_assert(offsetof(_NEW_VOLUMESET_CAP, cName) == 5);
static_assert(offsetof(_NEW_VOLUMESET_CAP, dCapacity) == 24);
static_assert(offsetof(_NEW_VOLUMESET_CAP, bParam) == 32);
static_assert(sizeof(_PASS_DISK_CAP) == 12);
static_assert(offsetof(_PASS_DISK_CAP, bParam) == 4);

// ---------------------------------------------------------------------------------------
// Event vocabulary: texts for presenting events. No operation of the library reads them.
// ---------------------------------------------------------------------------------------
extern const char* const eventCat[6];
extern const char* const htmDevEvent[13];
extern const char* const htmVolEvent[14];
extern const char* const htmRaidEvent[5];
extern const char* const htmScsiHostEvent[3];
extern const char* const htmIdeHostEvent[3];
extern const char* const htmHwMonEvent[40];

// ---------------------------------------------------------------------------------------
// Hardware-monitor decoders: each reads the reply payload and fills the record viewed as
// 16-bit words (the first word is wCount). The payload is the reply's bytes from offset 5;
// payloadSize bounds every read, and at most 50 values are written.
// ---------------------------------------------------------------------------------------
int GetFansState(const unsigned char* payload, size_t payloadSize, uint16_t* info);
int GetVolState(const unsigned char* payload, size_t payloadSize, uint16_t* info);
int GetTmpState(const unsigned char* payload, size_t payloadSize, uint16_t* info);
int GetPwrState(const unsigned char* payload, size_t payloadSize, uint16_t* info);
int GetUPSState(const unsigned char* payload, size_t payloadSize, uint16_t* info);

// ---------------------------------------------------------------------------------------
// The library object
// ---------------------------------------------------------------------------------------
class CQorlib {
 public:
  CQorlib();
  ~CQorlib();  // destroys the attached transport
  CQorlib(const CQorlib&) = delete;
  CQorlib& operator=(const CQorlib&) = delete;

  // Virtual operations, in slot order.
  virtual QorInterface* QorGetInterface();                 // lends the transport
  virtual int QorInitSession(QorInterface* transport);     // takes ownership; always 0
  virtual int QorGetSysInfo(sSYSTEM_INFO* info);
  virtual int QorGetRaidSetInfo(char index, sGUI_RAIDSET* record);
  virtual int QorGetVolSetInfo(char index, sGUI_VOLUMESET* record);
  virtual int QorGetPhysicalDriveInfo(char index, sGUI_PHY_DRV* record);
  virtual int QorGetHWMon(unsigned int type, _HWMON_INFO* info);
  virtual int QorGetHWMon5010(_HWMON_5010* data);
  virtual int QorSetSerial(char* serial);
  virtual int QorSetVendor(char* vendor);
  virtual int QorSetModel(char* model);
  virtual int QorIdentify();
  virtual int QorMuteBeeper();
  virtual int QorSetBeeper(unsigned char setting);
  virtual int QorSetMacAddr(char* address);
  virtual int QorSetLogo(char* image, int length);
  virtual int QorSetTime();
  virtual int QorSNMP(char* request, int length, char* reply, int* replyLength);
  virtual int QorSetPassword(char* password);
  virtual int QorSetHostMode(unsigned char mode);
  virtual int QorSetRebuildPriority(unsigned char priority);
  virtual int QorSetMaxAtaMode(unsigned char mode);
  virtual int QorSetDhcpIp(unsigned char dhcpMode, unsigned char* address);
  virtual int QorSetTermPort(unsigned char first, unsigned char second, unsigned char third);
  virtual int QorChkPassword(char* password);
  virtual int QorLogOut();
  virtual int QorHttp(char* request, int length, char* reply, int* replyLength);
  virtual int QorPollEvent(int* index);
  virtual int QorGetEvent(char page);
  virtual int QorGetReqEventPage(char mode, int* count);
  virtual int QorGetEventObject(int number, sEVET_DATA* record);  // 1 copied, 0 refused
  virtual int QorClearEvent();
  virtual int QorCreateRaidSet(unsigned int driveMask, char* name);
  virtual int QorDelRaidSet(char raidSet);
  virtual int QorExpandRaidSet(char raidSet, unsigned int driveMask);
  virtual int QorActiveRaidSet(char raidSet);
  virtual int QorCreateHotSpare(unsigned int driveMask);
  virtual int QorDeleteHotSpare(unsigned int driveMask);
  virtual int QorCreateVolSet(_VOLUMESET_CAP* request);
  virtual int QorModifyVolSet(_NEW_VOLUMESET_CAP* request);
  virtual int QorDelVolSet(char volumeSet);
  virtual int QorStartCheckVolume(char volumeSet);
  virtual int QorStopCheckVolume();
  virtual int QorCreatePassthroughDisk(_PASS_DISK_CAP* request);
  virtual int QorModifyPassthroughDisk(_PASS_DISK_CAP* request);
  virtual int QorDelPassthroughDisk(char disk);
  virtual int QorIdentifyDisk(unsigned char selector, unsigned int parameter);
  virtual int QorResetController();

  // Non-virtual operations.
  bool IsValidHandle();
  bool QorCkFrameValid(unsigned char* frame, unsigned int length);
  unsigned char CalCheckSum(unsigned char* frame, int length);
  int QorGetLibVersion();  // 109
  int SetLogoPage(unsigned char page, unsigned char* data, int length);

  QorInterface* pInterface = nullptr;  // attached transport, owned once attached
  int nLastEventIndex = 0;             // event index at the end of the previous page request
  int nCurEventIndex = 0;              // event index from the latest poll (0..255)
  int nEventCount = 0;                 // count reported by the latest page request
  unsigned char* pEventPage;           // 518 bytes: the whole reply of one page request
  unsigned char* pEventRing;           // 2048 bytes: four pages, filled from the end
};

// Adds the SMART command to the library object.
class CQorlibSMART : public CQorlib {
 public:
  // Returns 0 or 1 after an accepted reply, otherwise a result code or the status byte.
  virtual int QorExeSMART(int type, unsigned char value, unsigned char value2,
                          unsigned char* buffer);
};
