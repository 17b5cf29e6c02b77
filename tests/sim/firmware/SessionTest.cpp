// The management login and which commands need it.
#include <gtest/gtest.h>

#include <string>

#include "FirmwareDefaults.h"
#include "FirmwareTestSupport.h"

namespace qorsim::test {
namespace {

// Login command 0x14 takes the password with a length byte in front, so "abc" becomes {3, 'a',
// 'b', 'c'}.
Bytes LoginParams(std::string_view password) { return LengthPrefixed(password); }

// Password-change parameters always span 16 bytes: the length at byte 0, the text from byte 1,
// zeros after it; "new" gives {3, 'n', 'e', 'w', 0, ...}.
Bytes SetPasswordParams(std::string_view password) {
  Bytes p(16, 0);
  p[0] = static_cast<uint8_t>(password.size());
  std::copy(password.begin(), password.end(), p.begin() + 1);
  return p;
}

// A guarded command code and the parameters it is sent with in both halves of the login test.
struct Guarded {
  uint8_t command;
  Bytes params;
};

// Every command that needs a login, with parameters it would accept once logged in.
const Guarded kNeedLogin[] = {
    {0x24, {}},
    {0x31, {0}},
    {0x33, {1}},
    {0x34, {2}},
    {0x35, {4}},
    {0x36, {}},
    {0x37, {1, 3, 1, 0, 0, 0}},
    {0x39, {1, 10, 0, 0, 1}},
    {0x40, {6, 0, 0, 0, 0, 0, 0}},
    {0x41, {6, 0, 0, 0, 0, 0, 0}},
    {0x42, {6}},
    {0x43, {1, 2, 0, 0, 0}},
    {0x50, RaidSetParams(0x03, "x")},
    {0x52, {0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0x53, {0}},
    {0x54, MaskParams(0x80)},
    {0x55, MaskParams(0x80)},
    {0x60, VolumeParams(0, "v", 1000, {0})},
    {0x61, VolumeParams(0, "w", 1000, {0})},
    {0x63, {0}},
    {0x64, {}},
    {0x62, {0}},
    {0x51, {0}},
};

class SessionTest : public FirmwareTest {};

// Without a login every guarded command must answer 'M' and change nothing, which the empty raid
// set record shows for 0x50. The password change 0x32 instead answers 'J'. After logging in, the
// table is replayed in its listed order, because earlier entries create the state that later ones
// act on.
TEST_F(SessionTest, ChangesNeedALoginAndAnswerMWithoutOne) {
  for (const Guarded& g : kNeedLogin) {
    EXPECT_EQ(StatusFor(g.command, g.params), 'M') << "command " << int{g.command};
  }
  EXPECT_EQ(RaidSetRecord(0)[61], 0) << "nothing was created";
  EXPECT_EQ(StatusFor(0x32, SetPasswordParams("new")), 'J');

  // Once logged in, the same requests go through, in this order.
  LogIn();
  for (const Guarded& g : kNeedLogin) {
    if (g.command == 0x36) continue;  // a reset would end the login
    EXPECT_EQ(StatusFor(g.command, g.params), 'A') << "command " << int{g.command};
  }
}

// Queries must return more than seven bytes without any login, and mute 0x30 and logout 0x15 must
// still answer 'A'.
TEST_F(SessionTest, QueriesAndHarmlessCommandsNeedNoLogin) {
  EXPECT_GT(Ask(0x23).size(), 7u);
  EXPECT_GT(Ask(0x13).size(), 7u);
  EXPECT_GT(Ask(0x1B).size(), 7u);
  EXPECT_EQ(StatusFor(0x30), 'A');
  EXPECT_EQ(StatusFor(0x15), 'A');
}

// A failed login does not leave the earlier session standing: the next privileged command is
// refused with 'M'.
TEST_F(SessionTest, WrongPasswordIsRejectedWithJAndEndsTheLogin) {
  LogIn();
  EXPECT_EQ(StatusFor(0x14, LoginParams("not-it")), 'J');
  EXPECT_EQ(CreateRaidSet(0x01), 'M');
}

// Logging in again between the two checks makes the second 'M' come from the reset 0x36 alone, not
// from the earlier logout.
TEST_F(SessionTest, LogoutAndResetEndTheLogin) {
  LogIn();
  EXPECT_EQ(StatusFor(0x15), 'A');
  EXPECT_EQ(CreateRaidSet(0x01), 'M');
  LogIn();
  EXPECT_EQ(StatusFor(0x36), 'A');
  EXPECT_EQ(CreateRaidSet(0x01), 'M');
}

// "fresh-15-chars!" is 15 characters, which together with the length byte fills the 16-byte
// parameter block. After the change the default password is refused, and the web check follows the
// same password: a request with default arguments gets 401, while explicit new credentials get
// 200.
TEST_F(SessionTest, NewPasswordReplacesTheOldOneEverywhere) {
  LogIn();
  ASSERT_EQ(StatusFor(0x32, SetPasswordParams("fresh-15-chars!")), 'A');
  ASSERT_EQ(StatusFor(0x15), 'A');
  EXPECT_EQ(StatusFor(0x14, LoginParams(qorsim::defaults::kPassword)), 'J');
  EXPECT_EQ(StatusFor(0x14, LoginParams("fresh-15-chars!")), 'A');
  EXPECT_EQ(Http("GET", "/").status, 401);
  EXPECT_EQ(Http("GET", "/", "", BasicCredentials("admin", "fresh-15-chars!")).status, 200);
}

TEST_F(SessionTest, MalformedPasswordFramesAreRefusedWithP) {
  LogIn();
  // Sixteen characters are too many for a login; an empty parameter list has no length byte at
  // all.
  EXPECT_EQ(StatusFor(0x14, LoginParams(std::string(16, 'a'))), 'P');
  EXPECT_EQ(StatusFor(0x14, {}), 'P');
  Bytes tooLong = SetPasswordParams("");
  // A length of 16 cannot fit after the length byte inside the 16-byte block.
  tooLong[0] = 16;
  EXPECT_EQ(StatusFor(0x32, tooLong), 'P');
  Bytes withZero = SetPasswordParams("ab");
  // The length says two characters, but the second of them is a zero byte.
  withZero[2] = 0;
  EXPECT_EQ(StatusFor(0x32, withZero), 'P');
  EXPECT_EQ(StatusFor(0x32, {0, 0, 0}), 'P') << "the frame is always 23 bytes";
}

// A zero length is a valid password once set, and logging in with it succeeds.
TEST_F(SessionTest, EmptyPasswordCanBeSetAndUsed) {
  LogIn();
  ASSERT_EQ(StatusFor(0x32, SetPasswordParams("")), 'A');
  ASSERT_EQ(StatusFor(0x15), 'A');
  EXPECT_EQ(StatusFor(0x14, LoginParams("")), 'A');
}

}  // namespace
}  // namespace qorsim::test
