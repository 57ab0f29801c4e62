/*
 * Exercises keyring set, get and remove against a live session secret store, and skips when the
 * environment shows no session bus or display. Entries are written under a fixed service name and
 * removed at the end of each test. The last test re-runs this same binary inside a fresh private
 * session with a newly started keyring daemon, and the parent only collects the child's exit
 * status and log.
 */
#include "os/keyring.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

using namespace std::string_literals;

using namespace std::chrono_literals;

bool has_session_keyring() {
  // Only the presence of both variables is checked, not whether a store actually answers.
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") && std::getenv("DISPLAY");
}

TEST(Keyring, RoundTripInTheSessionKeyring) {
  if (!has_session_keyring()) GTEST_SKIP() << "needs the test session (scripts/with-test-env)";
  const std::string service = "app.tolva.desktop.unit-test";
  // Clears any entry left by an earlier run; removing an absent entry must not throw.
  keyring::remove(service, "k1");
  EXPECT_EQ(keyring::get(service, "k1"), std::nullopt);
  keyring::set(service, "k1", "première valeur");
  // Overwriting with an empty value must read back as an empty string, distinct from nullopt for
  // absence.
  keyring::set(service, "k1", "");
  EXPECT_EQ(keyring::get(service, "k1"), std::optional<std::string>(""));
  keyring::set(service, "k2", "other");
  keyring::remove(service, "k1");
  // A second remove of the same absent entry is expected to succeed silently.
  keyring::remove(service, "k1");
  EXPECT_EQ(keyring::get(service, "k1"), std::nullopt);
  EXPECT_EQ(keyring::get(service, "k2"), std::optional<std::string>("other"));
  keyring::remove(service, "k2");
}

// Values are bytes: a NUL inside one is kept, and names holding a NUL are refused rather
// than cut short onto another entry.
TEST(Keyring, ValuesAreByteExactAndNamesHoldNoNul) {
  if (!has_session_keyring()) GTEST_SKIP() << "needs the test session (scripts/with-test-env)";
  const std::string service = "app.tolva.desktop.unit-test";
  // The "s" suffix keeps embedded NULs in the length; a plain literal would end at the first NUL.
  const std::string values[] = {"avant\0après"s, "\0"s, "fin\0"s, "a\0\0b\xff"s};
  for (const auto& value : values) {
    keyring::set(service, "bytes", value);
    EXPECT_EQ(keyring::get(service, "bytes"), std::optional<std::string>(value)) << value.size() << " bytes";
  }
  keyring::remove(service, "bytes");

  // If "a\0x" were cut at its NUL it would address this entry, so the later read shows whether it
  // was overwritten.
  keyring::set(service, "a", "kept");
  const std::string nul_account = "a\0x"s;
  EXPECT_THROW(keyring::set(service, nul_account, "other"), keyring::KeyringError);
  EXPECT_THROW(keyring::get(service, nul_account), keyring::KeyringError);
  EXPECT_THROW(keyring::remove(service, nul_account), keyring::KeyringError);
  // A NUL in the service name is refused just like one in the account name.
  EXPECT_THROW(keyring::get(service + "\0x"s, "a"), keyring::KeyringError);
  EXPECT_EQ(keyring::get(service, "a"), std::optional<std::string>("kept"));
  keyring::remove(service, "a");
}

// Inside a session whose keyring daemon has no unlocked collection, storing asks for a
// password on the screen, which nobody will answer: the call must fail, not hang.
TEST(Keyring, LockedStoreFailsInsteadOfHanging) {
  // The parent takes this branch; the re-run child has the variable set and goes straight to the
  // store call.
  if (!std::getenv("SKERROW_KEYRING_CHILD")) {
    if (!has_session_keyring()) GTEST_SKIP() << "needs the test session (scripts/with-test-env)";
    char tmpl[] = "/tmp/skerrow-keyring-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // A fresh HOME and runtime folder give the new daemon no unlocked collection. The outer
    // timeout bounds the whole child, and "/proc/<pid>/exe" with the filter re-runs exactly this
    // test.
    std::string cmd = "cd " + dir + " && mkdir -m 700 run && HOME=" + dir + " XDG_RUNTIME_DIR=" + dir +
                      "/run SKERROW_KEYRING_CHILD=1 timeout 60 dbus-run-session -- sh -c "
                      "'gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1; "
                      "exec \"$0\" --gtest_filter=Keyring.LockedStoreFailsInsteadOfHanging' "
                      "/proc/" +
                      std::to_string(getpid()) + "/exe > child.log 2>&1";
    int status = std::system(cmd.c_str());
    std::string log;
    if (FILE* f = std::fopen((dir + "/child.log").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
      std::fclose(f);
    }
    std::system(("rm -rf " + dir).c_str());
    EXPECT_EQ(status, 0) << log;
    // Requiring one passed test means a child that skipped or matched no test does not count as
    // success.
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    return;
  }
  try {
    // The 2000ms limit bounds the call; if no answer comes in time it must end in a KeyringError
    // with a non-empty message.
    keyring::set("app.tolva.desktop.unit-test", "k", "v", 2000ms);
    // A store that accepted the value without a prompt is fine too: it did not hang.
    SUCCEED();
  } catch (const keyring::KeyringError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

}  // namespace
