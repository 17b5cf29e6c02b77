// The library object: a fresh object's state, the library version, and who owns the transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Qorlib.h"
#include "ScriptedTransport.h"

namespace {

using qortest::ScriptedTransport;

// Tests whether every byte of a raw buffer is zero; an empty range counts as all zero.
bool AllZero(const unsigned char* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

// A fresh object has no transport and an invalid handle. It already owns its event page and event
// ring, zero-filled, before any session is attached.
TEST(SessionTest, FreshObjectIsEmpty) {
  CQorlib lib;
  EXPECT_EQ(lib.QorGetInterface(), nullptr);
  EXPECT_FALSE(lib.IsValidHandle());
  EXPECT_EQ(lib.nLastEventIndex, 0);
  EXPECT_EQ(lib.nCurEventIndex, 0);
  EXPECT_EQ(lib.nEventCount, 0);
  ASSERT_NE(lib.pEventPage, nullptr);
  ASSERT_NE(lib.pEventRing, nullptr);
  // The sizes read here, 518 and 2048 bytes, must not exceed what the object allocates, or the
  // check reads past the buffers.
  EXPECT_TRUE(AllZero(lib.pEventPage, 518));
  EXPECT_TRUE(AllZero(lib.pEventRing, 2048));
  EXPECT_EQ(lib.QorGetLibVersion(), 109);
}

// Every command of these families tests for a transport first, whatever its arguments.
TEST(SessionTest, EveryCommandWithoutTransportReportsNoSession) {
  // Valid arguments sit beside deliberately bad ones, so a case passes only if the transport test
  // runs before any argument check.
  char byte = 'x';
  char reply[16];
  int replyLength = 0;
  int index = 0;
  sSYSTEM_INFO system{};
  sGUI_RAIDSET raidSet{};
  sGUI_VOLUMESET volumeSet{};
  sGUI_PHY_DRV drive{};
  _HWMON_INFO hwmon{};
  _HWMON_5010 raw{};
  struct Case {
    std::string name;
    std::function<int(CQorlib&)> call;
  };
  const std::vector<Case> cases = {
      {"QorHttp", [&](CQorlib& l) { return l.QorHttp(&byte, 1, reply, &replyLength); }},
      {"QorHttp bad args", [&](CQorlib& l) { return l.QorHttp(nullptr, 0, nullptr, nullptr); }},
      {"QorSNMP", [&](CQorlib& l) { return l.QorSNMP(&byte, 1, reply, &replyLength); }},
      {"QorSNMP bad args", [&](CQorlib& l) { return l.QorSNMP(nullptr, -1, nullptr, nullptr); }},
      {"QorGetSysInfo", [&](CQorlib& l) { return l.QorGetSysInfo(&system); }},
      {"QorGetSysInfo null", [&](CQorlib& l) { return l.QorGetSysInfo(nullptr); }},
      {"QorGetRaidSetInfo", [&](CQorlib& l) { return l.QorGetRaidSetInfo(0, &raidSet); }},
      {"QorGetRaidSetInfo null", [&](CQorlib& l) { return l.QorGetRaidSetInfo(0, nullptr); }},
      {"QorGetVolSetInfo", [&](CQorlib& l) { return l.QorGetVolSetInfo(0, &volumeSet); }},
      {"QorGetPhysicalDriveInfo",
       [&](CQorlib& l) { return l.QorGetPhysicalDriveInfo(0, &drive); }},
      {"QorGetHWMon", [&](CQorlib& l) { return l.QorGetHWMon(1, &hwmon); }},
      {"QorGetHWMon bad type", [&](CQorlib& l) { return l.QorGetHWMon(0, nullptr); }},
      {"QorGetHWMon5010", [&](CQorlib& l) { return l.QorGetHWMon5010(&raw); }},
      {"QorGetHWMon5010 null", [&](CQorlib& l) { return l.QorGetHWMon5010(nullptr); }},
      {"QorPollEvent", [&](CQorlib& l) { return l.QorPollEvent(&index); }},
      {"QorGetEvent", [&](CQorlib& l) { return l.QorGetEvent(0); }},
      {"QorGetReqEventPage", [&](CQorlib& l) { return l.QorGetReqEventPage(0, &index); }},
      {"QorClearEvent", [&](CQorlib& l) { return l.QorClearEvent(); }},
  };
  // A new object per case keeps one call's state from reaching the next.
  for (const auto& c : cases) {
    CQorlib lib;
    EXPECT_EQ(c.call(lib), RC_NO_SESSION) << c.name;
  }
}

// The counter handed to the transport records its destruction. Zero inside the scope and one after
// shows that the library deletes an attached transport in its destructor, exactly once.
TEST(SessionTest, DestroyingTheObjectDestroysItsTransportOnce) {
  int destroyed = 0;
  {
    CQorlib lib;
    auto* transport = new ScriptedTransport(&destroyed);
    EXPECT_EQ(lib.QorInitSession(transport), 0);
    EXPECT_EQ(lib.QorGetInterface(), transport);
    EXPECT_TRUE(lib.IsValidHandle());
    // Lending the transport does not hand over ownership.
    lib.QorGetInterface();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

// The unique_ptr keeps ownership here, so the library must delete the transport neither on detach
// nor at its own destruction. Either would destroy it twice.
TEST(SessionTest, DetachingWithNullKeepsTheTransportAlive) {
  int destroyed = 0;
  auto transport = std::make_unique<ScriptedTransport>(&destroyed);
  {
    CQorlib lib;
    lib.QorInitSession(transport.get());
    // Attaching null detaches: later commands report RC_NO_SESSION, and the old transport records
    // no call.
    EXPECT_EQ(lib.QorInitSession(nullptr), 0);
    EXPECT_EQ(lib.QorGetInterface(), nullptr);
    sSYSTEM_INFO system{};
    EXPECT_EQ(lib.QorGetSysInfo(&system), RC_NO_SESSION);
  }
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(transport->calls.empty());
}

// A second attach overwrites the pointer; the first transport stays the caller's to destroy.
TEST(SessionTest, ReattachingDoesNotDestroyTheEarlierTransport) {
  // The first transport is held by a unique_ptr. Only the second, still attached when the scope
  // ends, may be destroyed by the library.
  int firstDestroyed = 0;
  int secondDestroyed = 0;
  auto first = std::make_unique<ScriptedTransport>(&firstDestroyed);
  {
    CQorlib lib;
    lib.QorInitSession(first.get());
    lib.QorInitSession(new ScriptedTransport(&secondDestroyed));
    EXPECT_EQ(firstDestroyed, 0);
  }
  EXPECT_EQ(firstDestroyed, 0);
  EXPECT_EQ(secondDestroyed, 1);
}

}  // namespace
