/*
 * Tests the self-updater end to end: version precedence, which install paths count as
 * package-managed, and a full check, download, verify, install and restart cycle against a local
 * HTTPS peer. Channel builds each scenario: real minisign keys, a signed release archive and JSON
 * manifest served by the peer, and a per-user install under a temporary base whose old executable
 * is a shell script. An Updater is driven in the order check, download, install, restart. The
 * tests assert what is on disk after each step, that refused updates leave the old folder and
 * TMPDIR untouched, and that folders without the updater's mark are never removed.
 */
#include "commands/updater.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "../support/https_peer.hpp"
#include "../support/temp_dir.hpp"
#include "../support/test_host.hpp"
#include "os/base64.hpp"

namespace {

namespace fs = std::filesystem;
using updater_commands::Config;
using updater_commands::Updater;

// Goes through the shell and counts only exit status 0 as success, so a missing minisign or tar
// shows up as false rather than as an exception.
bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Single quotes keep a trusted comment with tabs and colons as one shell argument; nothing inside
// is escaped, so the text must not itself hold a single quote.
std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

// The cases follow semantic version precedence: numeric fields compare as numbers (0.10.0 above
// 0.9.9), a prerelease ranks below its release, a prerelease that is a prefix of another ranks
// lower (alpha below alpha.1), numeric identifiers compare numerically (rc.2 below rc.10) and
// below alphanumeric ones, and build metadata after + is ignored.
TEST(UpdaterVersions, CompareBySemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.1.2", "0.1.1", 1},
      {"0.1.1", "0.1.1", 0},
      {"0.1.0", "0.1.1", -1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.2.0-rc.1", "0.2.0", -1},
      {"0.2.0-rc.1", "0.1.1", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-beta", "1.0.0-alpha", 1},
      {"0.1.1+build.7", "0.1.1", 0},
  };
  for (const auto& k : cases) {
    auto order = updater_commands::compare_versions(k.a, k.b);
    ASSERT_TRUE(order.has_value()) << k.a << " " << k.b;
    EXPECT_EQ(*order, k.order) << k.a << " vs " << k.b;
  }
  // Each string breaks the grammar: two or four fields, a leading zero, a non-numeric field, a v
  // prefix, an empty prerelease or build part, a numeric prerelease identifier with a leading
  // zero, or an empty identifier between dots. For every one of them compare_versions returns no
  // value.
  for (const char* bad :
       {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b"}) {
    EXPECT_FALSE(updater_commands::compare_versions(bad, "0.1.1").has_value()) << bad;
  }
}

TEST(UpdaterInstallKind, OnlyUsrIsOwnedByThePackageManager) {
  EXPECT_TRUE(updater_commands::package_managed("/usr/bin/skerrow"));
  EXPECT_TRUE(updater_commands::package_managed("/usr/lib/skerrow/skerrow"));
  EXPECT_FALSE(updater_commands::package_managed("/usr/local/bin/skerrow"));
  EXPECT_FALSE(updater_commands::package_managed("/home/a/.local/opt/skerrow/skerrow"));
  // /usrx shows the match is on /usr as a whole path component, not as a string prefix.
  EXPECT_FALSE(updater_commands::package_managed("/usrx/skerrow"));
  Config c;
  c.exe_path = "/usr/bin/skerrow";
  // A path under /usr gets the -deb key, so a packaged install looks up a different manifest entry
  // than a per-user one in the same platform.
  EXPECT_EQ(updater_commands::platform_key(c), "linux-x86_64-deb");
  c.exe_path = "/opt/skerrow/skerrow";
  EXPECT_EQ(updater_commands::platform_key(c), "linux-x86_64");
}

TEST(UpdaterInstallKind, PlatformAndMachineComeFromTheBuild) {
#if defined(__x86_64__)
  EXPECT_EQ(updater_commands::build_platform(), "linux-x86_64");
  EXPECT_EQ(updater_commands::build_machine(), EM_X86_64);
#elif defined(__aarch64__)
  EXPECT_EQ(updater_commands::build_platform(), "linux-aarch64");
  EXPECT_EQ(updater_commands::build_machine(), EM_AARCH64);
#endif
  // A default Config takes platform and ELF machine number from the build, which is what the
  // other-machine refusal test compares the release's header against.
  EXPECT_EQ(Config().platform, updater_commands::build_platform());
  EXPECT_EQ(Config().machine, updater_commands::build_machine());
}

const char* kFile = "skerrow-0.2.0-linux-x86_64.tar.gz";
const std::string kPlatform = "platform:" + updater_commands::build_platform();
// The trusted comment a valid signature carries: tab-separated timestamp, file, version and
// platform fields. The refusal cases change one field at a time.
const std::string kComment = std::string("timestamp:1765000000\tfile:") + kFile + "\tversion:0.2.0\t" + kPlatform;

// What the release's `skerrow` is: a real program for this machine that records how it
// was started (into ran-new), the same built for another processor, or a script.
enum class Binary { Native, OtherMachine, Script };

// A signing key made with the real minisign tool, an HTTPS peer serving manifests and
// files, and a per-user install that install.sh marked, whose executable is a script.
struct Channel {
  HttpsPeer peer;
  TempDir keys;
  TempDir base;
  // TMPDIR points into base/tmp so leftovers() sees every temporary file or folder the updater
  // makes.
  ScopedEnv tmpdir{"TMPDIR", base.mkdir("tmp")};
  // The recorder program writes its command line to the file this variable names; the script
  // release writes to the same ran-new.
  ScopedEnv record{"RECORD_START_TO", base / "ran-new"};
  // Stays false when the HTTPS peer did not start or a key could not be generated; each test skips
  // in that case.
  bool ready = false;

  Channel() {
    if (!peer.ready) return;
    ready = make_key("main") && make_key("other");
    // The installed executable is a script that writes ran-old, so a restart that launched the old
    // version instead of the new one would leave that file behind.
    base.write("opt/skerrow/skerrow", "#!/bin/sh\necho old > " + base / "ran-old" + "\n");
    ::chmod((base / "opt/skerrow/skerrow").c_str(), 0755);
    base.write("opt/skerrow/data.txt", "old");
    // The mark file makes this folder one the install script made; install only swaps and
    // remove_previous only deletes folders that carry it.
    base.write(std::string("opt/skerrow/") + updater_commands::kInstallMark, "installed by install.sh\n");
  }

  bool make_key(const std::string& name) {
    // -W generates a key without a password, so signing later runs without a prompt.
    return run("minisign -G -W -p " + keys / (name + ".pub") + " -s " + keys / (name + ".key") + " >/dev/null 2>&1");
  }

  std::string public_key(const std::string& name = "main") const {
    // The config takes the whole public key file, base64-encoded as read from disk.
    return base64::encode(read_all(keys / (name + ".pub")));
  }

  // The release archive: one folder holding `skerrow` and a data file.
  void make_release(const std::string& file, Binary binary = Binary::Native) {
    // stage is removed when this call returns; only the archive written into the peer's root
    // remains.
    TempDir stage;
    std::string exe = stage / "skerrow-0.2.0/skerrow";
    stage.mkdir("skerrow-0.2.0");
    if (binary == Binary::Script) {
      stage.write("skerrow-0.2.0/skerrow", "#!/bin/sh\necho \"$0 $*\" > " + base / "ran-new" + "\n");
    } else {
      // RECORD_START_PATH is a real executable for this machine, so both Native and OtherMachine
      // start from a valid ELF file.
      fs::copy_file(RECORD_START_PATH, exe);
    }
    if (binary == Binary::OtherMachine) {
      // Picks the one of the two supported machine numbers that this build is not.
      uint16_t machine = updater_commands::build_machine() == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
      std::fstream f(exe, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(18);  // e_machine, little-endian on both
      f.put(static_cast<char>(machine & 0xFF)).put(static_cast<char>(machine >> 8));
    }
    ::chmod(exe.c_str(), 0755);
    stage.write("skerrow-0.2.0/data.txt", "new");
    // An ASSERT here only returns from this helper; the calling test goes on and fails later on
    // the missing archive.
    ASSERT_TRUE(run("tar czf " + peer.root / file + " -C " + stage.path() + " skerrow-0.2.0"));
  }

  // Signs `file` in the peer's folder and returns the signature file's text.
  std::string sign(const std::string& file, const std::string& comment, const std::string& key = "main",
                   bool legacy = false) {
    // The signature file lives in the keys folder, not the peer root; only the text returned here
    // reaches the manifest.
    std::string sig = keys / (file + ".minisig");
    // -l asks minisign for its legacy signature format, -x names the signature file and -t sets
    // the trusted comment that is signed along with the file's signature.
    std::string cmd = "minisign -S -W" + std::string(legacy ? " -l" : "") + " -s " + keys / (key + ".key") + " -m " +
                      peer.root / file + " -x " + sig + " -t " + quoted(comment) + " >/dev/null 2>&1";
    EXPECT_TRUE(run(cmd)) << cmd;
    return read_all(sig);
  }

  // A release built as `binary`, signed and published as latest.json; the manifest's address.
  std::string publish_release(Binary binary = Binary::Native) {
    make_release(kFile, binary);
    // Version 0.2.0 is above the config's current 0.1.1, so update_check offers it.
    return publish("latest.json", "0.2.0", peer.url(std::string("/") + kFile), sign(kFile, kComment));
  }

  // Publishes a manifest under `name` and returns its address.
  std::string publish(const std::string& name, const std::string& version, const std::string& url,
                      const std::string& signature, const std::string& key = "linux-x86_64") {
    // Manifest shape: version, notes, pub_date, and one entry per platform key with url and
    // signature. notes and pub_date come back from update_check as body and date.
    Json manifest{{"version", version},
                  {"notes", "Corrections"},
                  {"pub_date", "2026-12-01T10:00:00Z"},
                  {"platforms", {{key, {{"url", url}, {"signature", signature}}}}}};
    peer.root.write(name, manifest.dump());
    return peer.url("/" + name);
  }

  // The peer's certificate is the CA file so HTTPS verification passes, and PATH points at a
  // missing folder so no external installer is found unless a test sets one.
  Config config(const std::string& endpoint) const {
    Config c;
    c.endpoint = endpoint;
    c.public_key = public_key();
    c.ca_file = peer.root / "cert.pem";
    c.current_version = "0.1.1";
    c.exe_path = base / "opt/skerrow/skerrow";
    c.args = {"--data-dir", "/somewhere"};
    c.path_env = base / "no-bin";
    return c;
  }

  // An empty result means the updater removed every download and staging file it made under
  // TMPDIR.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base / "tmp")) out.push_back(e.path().string());
    return out;
  }
};

// Drives the four registered commands through the host in order, then checks that a later start of
// the new version removes only the marked previous folder.
TEST(Updater, FindsDownloadsVerifiesSwapsAndRestartsIntoTheNewVersion) {
  Channel ch;
  if (!ch.ready) GTEST_SKIP() << "openssl or minisign unavailable";
  std::string endpoint = ch.publish_release();
  Config c = ch.config(endpoint);
  std::atomic<int> quits{0};
  // The page saves before the new version starts (it reads what this one wrote), and the
  // window closes after.
  std::vector<std::string> steps;
  c.save_page = [&] { steps.push_back("save"); };
  c.quit = [&] {
    ++quits;
    steps.push_back("quit");
  };
  test_support::TestHost host;
  updater_commands::register_commands(host.host, c);

  // The check reports the manifest's version, notes as body and pub_date as date.
  auto found = host.call("update_check", nullptr);
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.value, Json({{"version", "0.2.0"}, {"body", "Corrections"}, {"date", "2026-12-01T10:00:00Z"}}));

  auto downloaded = host.call("update_download", nullptr);
  ASSERT_TRUE(downloaded.ok) << downloaded.error;
  // Expected stream: Started with contentLength equal to the archive size, one or more Progress
  // events whose chunkLength values add up to that size, then Finished with empty data. At least
  // three events means at least one Progress.
  auto events = host.events.payloads("update-download");
  uint64_t size = fs::file_size(ch.peer.root / kFile);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(events.back(), Json({{"event", "Finished"}, {"data", Json::object()}}));
  uint64_t received = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, size);

  auto installed = host.call("update_install", nullptr);
  ASSERT_TRUE(installed.ok) << installed.error;
  // handedOff false means the updater swapped the files itself instead of passing a package to a
  // system installer.
  EXPECT_EQ(installed.value, Json({{"handedOff", false}}));
  EXPECT_EQ(read_all(ch.base / "opt/skerrow/data.txt"), "new");
  EXPECT_EQ(read_all(ch.base / "opt/skerrow.old/data.txt"), "old");  // kept until the new one runs
  EXPECT_TRUE(fs::exists(fs::path(ch.base / "opt/skerrow") / updater_commands::kInstallMark));  // still ours next time
  // The staging folder is gone once the swap is done.
  EXPECT_FALSE(fs::exists(ch.base / "opt/skerrow.incoming"));
  EXPECT_TRUE(ch.leftovers().empty());

  // Restart must save the page, then quit once, then start the new executable with the same
  // arguments; ran-new records the path and arguments it got.
  auto restarted = host.call("update_restart", nullptr);
  ASSERT_TRUE(restarted.ok) << restarted.error;
  EXPECT_EQ(quits.load(), 1);
  EXPECT_EQ(steps, (std::vector<std::string>{"save", "quit"}));
  ASSERT_TRUE(wait_for_file(ch.base / "ran-new"));
  EXPECT_EQ(read_all(ch.base / "ran-new"), ch.base / "opt/skerrow/skerrow --data-dir /somewhere\n");
  // No ran-old proves the old script was never started.
  EXPECT_FALSE(fs::exists(ch.base / "ran-old"));

  // The new version, once started, drops the old folder, and only a folder it made.
  ch.base.write("opt/other/skerrow", "");
  ch.base.write("opt/other.old/keep.txt", "not ours");
  Config elsewhere = ch.config(endpoint);
  elsewhere.exe_path = ch.base / "opt/other/skerrow";
  Updater(elsewhere, nullptr).remove_previous();
  EXPECT_EQ(read_all(ch.base / "opt/other.old/keep.txt"), "not ours");
  // A fresh Updater plays the new version at start-up, removing the marked skerrow.old beside its
  // own folder.
  Updater started(ch.config(endpoint), nullptr);
  started.remove_previous();
  EXPECT_FALSE(fs::exists(ch.base / "opt/skerrow.old"));
  EXPECT_EQ(read_all(ch.base / "opt/skerrow/data.txt"), "new");
}

// The /nolength/ path makes the peer omit the content length, so Started carries empty data; the
// signature uses minisign's legacy format.
TEST(Updater, AcceptsTheLegacySignatureAndADownloadOfUnknownSize) {
  Channel ch;
  if (!ch.ready) GTEST_SKIP() << "openssl or minisign unavailable";
  ch.make_release(kFile);
  std::string sig = ch.sign(kFile, kComment, "main", true);
  std::string endpoint = ch.publish("latest.json", "0.2.0", ch.peer.url(std::string("/nolength/") + kFile), sig);
  test_support::TestHost host;
  updater_commands::register_commands(host.host, ch.config(endpoint));
  ASSERT_TRUE(host.call("update_check", nullptr).ok);
  auto downloaded = host.call("update_download", nullptr);
  ASSERT_TRUE(downloaded.ok) << downloaded.error;
  EXPECT_EQ(host.events.payloads("update-download").front(), Json({{"event", "Started"}, {"data", Json::object()}}));
}

TEST(Updater, RefusedUpdatesTable) {
  Channel ch;
  if (!ch.ready) GTEST_SKIP() << "openssl or minisign unavailable";
  ch.make_release(kFile);
  std::string good = ch.sign(kFile, kComment);
  std::string file_url = ch.peer.url(std::string("/") + kFile);
  // A copy altered after signing.
  std::string tampered = "tampered-" + std::string(kFile);
  fs::copy_file(ch.peer.root / kFile, ch.peer.root / tampered);
  { std::ofstream(ch.peer.root / tampered, std::ios::app) << "x"; }
  std::string tampered_comment = good;
  // 13 is the length of "version:0.2.0". Editing the trusted comment after signing keeps the file
  // signature valid but breaks the signature over the comment.
  tampered_comment.replace(tampered_comment.find("version:0.2.0"), 13, "version:0.3.0");

  // check_error and download_error are matched as substrings of the thrown message; offered says
  // whether check returns an update object.
  struct Case {
    const char* name;
    std::string endpoint;
    const char* check_error;     // "" when the check finds the update
    bool offered;                // the check offers an update
    const char* download_error;  // "" when not reached
  } cases[] = {
      {"tampered file",
       ch.publish("m1.json", "0.2.0", ch.peer.url("/" + tampered),
                  ch.sign(kFile, std::string("timestamp:1\tfile:") + tampered + "\tversion:0.2.0\t" + kPlatform)),
       "", true, "Signature de la mise à jour invalide"},
      {"signature from another key", ch.publish("m2.json", "0.2.0", file_url, ch.sign(kFile, kComment, "other")), "",
       true, "signée par une autre clé"},
      {"trusted comment naming another version",
       ch.publish("m3.json", "0.3.0", file_url,
                  ch.sign(kFile, std::string("timestamp:1\tfile:") + kFile + "\tversion:0.2.0\t" + kPlatform)),
       "", true, "ne nomme pas la version 0.3.0"},
      {"trusted comment naming another file",
       ch.publish("m4.json", "0.2.0", file_url,
                  ch.sign(kFile, "timestamp:1\tfile:skerrow-0.1.9.tar.gz\tversion:0.2.0\t" + kPlatform)),
       "", true, "ni le fichier"},
      // A release for another processor, listed under this platform's key.
      {"trusted comment naming another platform",
       ch.publish(
           "m12.json", "0.2.0", file_url,
           ch.sign(kFile, std::string("timestamp:1\tfile:") + kFile + "\tversion:0.2.0\tplatform:linux-riscv64")),
       "", true, "ni la plateforme"},
      {"trusted comment naming no platform",
       ch.publish("m13.json", "0.2.0", file_url,
                  ch.sign(kFile, std::string("timestamp:1\tfile:") + kFile + "\tversion:0.2.0")),
       "", true, "ni la plateforme"},
      {"trusted comment altered after signing", ch.publish("m5.json", "0.3.0", file_url, tampered_comment), "", true,
       "Commentaire de confiance de la mise à jour falsifié"},
      {"older version", ch.publish("m6.json", "0.1.0", file_url, good), "", false, ""},
      {"equal version", ch.publish("m7.json", "0.1.1", file_url, good), "", false, ""},
      {"HTTP endpoint", "http://127.0.0.1:" + std::to_string(ch.peer.server->port()) + "/latest.json",
       "seul HTTPS est accepté", false, ""},
      {"HTTP download", ch.publish("m8.json", "0.2.0", "http://127.0.0.1:1/" + std::string(kFile), good),
       "seul HTTPS est accepté", false, ""},
      {"truncated download", ch.publish("m9.json", "0.2.0", ch.peer.url(std::string("/truncated/") + kFile), good), "",
       true, "Téléchargement interrompu"},
      {"download named ..", ch.publish("m11.json", "0.2.0", ch.peer.url("/.."), good),
       "Manifeste de mise à jour illisible", false, ""},
      {"no entry for this install", ch.publish("m10.json", "0.2.0", file_url, good, "windows-x86_64"),
       "Aucune mise à jour publiée pour cette plateforme (linux-x86_64)", false, ""},
  };
  // Each case uses a new Updater: the check either fails with the expected text or succeeds. When
  // an update is offered the download must fail, remove its file, and leave install with nothing
  // to put in place.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Updater updater(ch.config(k.endpoint), nullptr);
    Json found;
    try {
      found = updater.check();
      EXPECT_STREQ(k.check_error, "");
    } catch (const CommandError& e) {
      EXPECT_NE(std::string(e.what()).find(k.check_error), std::string::npos) << e.what();
      EXPECT_STRNE(k.check_error, "");
    }
    // found stays a null Json when the check threw or had nothing newer to offer.
    EXPECT_EQ(found.is_object(), k.offered);
    if (!k.offered) continue;
    try {
      updater.download();
      ADD_FAILURE() << "downloaded";
    } catch (const CommandError& e) {
      EXPECT_NE(std::string(e.what()).find(k.download_error), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ch.leftovers().empty());  // the refused file is deleted
    // After a refused download no verified archive exists, so install throws and the old folder is
    // neither changed nor renamed.
    EXPECT_THROW(updater.install(), CommandError);
    EXPECT_EQ(read_all(ch.base / "opt/skerrow/data.txt"), "old");
    EXPECT_FALSE(fs::exists(ch.base / "opt/skerrow.old"));
  }
}

// Sorted file names give a comparison that does not depend on directory order.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Run from a folder of the user's own (~/bin, ~/.local/bin), an update replaces the
// executable and nothing else there.
TEST(Updater, OutsideItsOwnFolderOnlyTheExecutableIsReplaced) {
  Channel ch;
  if (!ch.ready) GTEST_SKIP() << "openssl or minisign unavailable";
  std::string endpoint = ch.publish_release();
  ch.base.write("home/bin/skerrow", "#!/bin/sh\n");
  ::chmod((ch.base / "home/bin/skerrow").c_str(), 0755);
  ch.base.write("home/bin/mytool", "mine");
  ch.base.write("home/bin/pip", "pip");
  Config c = ch.config(endpoint);
  c.exe_path = ch.base / "home/bin/skerrow";
  Updater updater(c, nullptr);
  ASSERT_TRUE(updater.check().is_object());
  updater.download();
  EXPECT_EQ(updater.install(), Json({{"handedOff", false}}));
  // The replaced file is byte for byte the native release executable.
  EXPECT_EQ(read_all(ch.base / "home/bin/skerrow"), read_all(RECORD_START_PATH));
  EXPECT_EQ(names_in(ch.base / "home/bin"), (std::vector<std::string>{"mytool", "pip", "skerrow"}));
  EXPECT_EQ(read_all(ch.base / "home/bin/mytool"), "mine");
  // home still holds only bin: no .old or .incoming sibling was created for this kind of install.
  EXPECT_EQ(names_in(ch.base / "home"), std::vector<std::string>{"bin"});
  EXPECT_TRUE(ch.leftovers().empty());

  updater.restart();
  ASSERT_TRUE(wait_for_file(ch.base / "ran-new"));
  EXPECT_EQ(read_all(ch.base / "ran-new"), ch.base / "home/bin/skerrow --data-dir /somewhere\n");
  // remove_previous after the restart leaves the user's other files in bin untouched.
  Updater(c, nullptr).remove_previous();
  EXPECT_EQ(names_in(ch.base / "home/bin"), (std::vector<std::string>{"mytool", "pip", "skerrow"}));
}

// Folders named like the updater's own but made by someone else are never deleted.
TEST(Updater, NeverDeletesAFolderItDidNotMake) {
  Channel ch;
  if (!ch.ready) GTEST_SKIP() << "openssl or minisign unavailable";
  std::string endpoint = ch.publish_release();
  // Pre-existing folders with the names the updater uses but no mark inside.
  ch.base.write("opt/skerrow.old/keep.txt", "not ours");
  ch.base.write("opt/skerrow.incoming/keep.txt", "not ours either");
  Updater updater(ch.config(endpoint), nullptr);
  ASSERT_TRUE(updater.check().is_object());
  updater.download();
  try {
    updater.install();
    ADD_FAILURE() << "installed";
  } catch (const CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("n’a pas été créé par Skerrow"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_all(ch.base / "opt/skerrow.old/keep.txt"), "not ours");
  EXPECT_EQ(read_all(ch.base / "opt/skerrow/data.txt"), "old");
  // install is refused before anything moves: the old files stay, and neither foreign folder is
  // deleted.
  EXPECT_EQ(names_in(ch.base / "opt"), (std::vector<std::string>{"skerrow", "skerrow.incoming", "skerrow.old"}));

  // Once the user has moved it away, the same update goes in.
  fs::rename(ch.base / "opt/skerrow.old", ch.base / "kept");
  EXPECT_EQ(updater.install(), Json({{"handedOff", false}}));
  EXPECT_EQ(read_all(ch.base / "opt/skerrow/data.txt"), "new");
  EXPECT_EQ(read_all(ch.base / "opt/skerrow.incoming/keep.txt"), "not ours either");
}

// A signed release whose executable cannot run here is refused before anything moves.
TEST(Updater, RefusesAnExecutableThatIsNotForThisMachine) {
  // A patched ELF header and a shell script are both refused, each in a fresh Channel.
  for (Binary binary : {Binary::OtherMachine, Binary::Script}) {
    SCOPED_TRACE(binary == Binary::Script ? "script" : "other machine");
    Channel ch;
    if (!ch.ready) GTEST_SKIP() << "openssl or minisign unavailable";
    std::string endpoint = ch.publish_release(binary);
    Updater updater(ch.config(endpoint), nullptr);
    ASSERT_TRUE(updater.check().is_object());
    updater.download();
    try {
      updater.install();
      ADD_FAILURE() << "installed";
    } catch (const CommandError& e) {
      EXPECT_NE(std::string(e.what()).find("n’est pas fait pour ce processeur"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_all(ch.base / "opt/skerrow/data.txt"), "old");
    // Only skerrow remains in opt: no staging or .old folder is left after the refusal.
    EXPECT_EQ(names_in(ch.base / "opt"), std::vector<std::string>{"skerrow"});
  }
}

// A manifest request ends: when the peer stops sending, and when it sends forever.
TEST(Updater, GivesUpOnAStalledOrEndlessManifest) {
  Channel ch;
  if (!ch.ready) GTEST_SKIP() << "openssl or minisign unavailable";
  ch.publish("latest.json", "0.2.0", ch.peer.url(std::string("/") + kFile), "unused");
  // The /stall/ path makes the peer stop sending, so the stall setting ends this request.
  Config stalled = ch.config(ch.peer.url("/stall/latest.json"));
  stalled.stall = {1024, std::chrono::seconds(1)};
  // The trickle path keeps bytes coming within the stall window, so only the 1000 ms
  // manifest_timeout can end this one.
  Config endless = ch.config(ch.peer.url("/trickle/latest.json"));
  endless.stall = {1, std::chrono::seconds(60)};  // a byte every 0.2 s keeps it moving
  endless.manifest_timeout = std::chrono::milliseconds(1000);
  for (const Config& c : {stalled, endless}) {
    Updater updater(c, nullptr);
    try {
      updater.check();
      ADD_FAILURE() << c.endpoint << " answered";
    } catch (const CommandError& e) {
      // rfind at position 0 checks that the message starts with the check's failure prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Recherche de mise à jour impossible : ", 0), 0u) << e.what();
    }
  }
}

TEST(Updater, PackagedInstallHandsTheVerifiedPackageToTheSoftwareInstaller) {
  Channel ch;
  if (!ch.ready) GTEST_SKIP() << "openssl or minisign unavailable";
  const std::string deb = "skerrow_0.2.0_amd64.deb";
  // The served file is plain text; the test only needs it signed, then handed over unchanged.
  ch.peer.root.write(deb, "not really a package, but signed");
  std::string endpoint =
      ch.publish("latest.json", "0.2.0", ch.peer.url("/" + deb),
                 ch.sign(deb, "timestamp:1\tfile:" + deb + "\tversion:0.2.0\t" + kPlatform), "linux-x86_64-deb");
  std::string log = ch.base / "installer.log";
  // A script named as the system's software installer, found through path_env, that writes its
  // arguments to installer.log.
  ch.base.write("bin/gnome-software", "#!/bin/sh\necho \"$*\" > " + log + "\n");
  ::chmod((ch.base / "bin/gnome-software").c_str(), 0755);
  Config c = ch.config(endpoint);
  // A /usr path makes this install package-managed, so the linux-x86_64-deb entry is used and
  // install hands off instead of swapping.
  c.exe_path = "/usr/bin/skerrow";
  c.path_env = ch.base / "bin";
  Updater updater(c, nullptr);
  ASSERT_TRUE(updater.check().is_object());
  updater.download();
  Json result = updater.install();
  EXPECT_EQ(result["handedOff"], true);
  EXPECT_NE(result["message"].get<std::string>().find("installateur de logiciels"), std::string::npos);
  ASSERT_TRUE(wait_for_file(log));
  std::string args = read_all(log);
  ASSERT_EQ(args.rfind("--local-filename=", 0), 0u) << args;
  // "--local-filename=" is 17 characters; the length minus 18 also drops the newline echo wrote,
  // leaving the path of the handed file.
  std::string handed = args.substr(17, args.size() - 18);
  // The downloaded package must still exist after install returns, since the installer reads it
  // later.
  EXPECT_EQ(read_all(handed), "not really a package, but signed");  // kept for the installer
}

}  // namespace
