/*
 * Tests screen capture: the size cap, the choice of monitor, and grabs of real X displays.
 * fitted_size and choose are checked from tables. The display tests paint coloured windows with
 * Painter, capture through the registered command or screen_commands::capture, and compare colours
 * at scaled positions within a tolerance. ScreenWindow runs a private 1600×900 Xvfb, where an
 * XWindow plays the app window and records its hide and show calls, so tests can check the window
 * is hidden for the grab and mapped again afterwards, even when the capture throws.
 */
#include "commands/screen.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <cstring>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "../support/call.hpp"
#include "../support/picture.hpp"
#include "../support/xvfb.hpp"
#include "os/image.hpp"
#include "os/screen_grab.hpp"

namespace {

using namespace std::chrono_literals;
using screen_grab::Monitor;

void expect_colour(const image::Picture& p, int x, int y, uint32_t rgb) {
  auto got = p.rgb_at(x, y);
  // Splits 0xRRGGBB into its three channels; each may differ from the captured pixel by at most
  // 12.
  int want[] = {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF)};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 12) << "at " << x << "," << y << " channel " << i;
}

// Widths above 1920 become 1920 and the height keeps the ratio, rounded and never below 1. For
// example, 2000×999 gives 999 × 1920 / 2000 = 959.04, so 959; 7680×1 gives 0.25, kept at 1.
TEST(ScreenCapture, SizesAboveTheWidthLimitAreReduced) {
  const struct {
    int w, h, out_w, out_h;
  } cases[] = {
      {2560, 1440, 1920, 1080}, {3840, 2160, 1920, 1080}, {1920, 1200, 1920, 1200}, {1366, 768, 1366, 768},
      {7680, 1, 1920, 1},       {1921, 1, 1920, 1},       {2000, 999, 1920, 959},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen_commands::fitted_size(c.w, c.h), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
  }
}

// Right and bottom edges are exclusive: (1919, 1079) falls on the first monitor and (1920, 0) on
// the second. A centre on no monitor, or no centre at all, takes the primary. With no primary the
// first monitor is taken, and an empty list gives nothing.
TEST(ScreenCapture, MonitorUnderTheWindowCentreElsePrimaryElseFirst) {
  const std::vector<Monitor> two = {{0, 0, 1920, 1080, false}, {1920, -200, 2560, 1440, true}};
  const std::vector<Monitor> no_primary = {{0, 0, 800, 600, false}, {800, 0, 800, 600, false}};
  const struct {
    const std::vector<Monitor>* monitors;
    std::optional<screen_grab::Point> centre;
    int expected_x;  // -1: none
  } cases[] = {
      {&two, screen_grab::Point{100, 100}, 0},
      {&two, screen_grab::Point{1919, 1079}, 0},
      {&two, screen_grab::Point{1920, 0}, 1920},
      {&two, screen_grab::Point{2000, -150}, 1920},
      {&two, screen_grab::Point{100, 1080}, 1920},  // below the first: not on any, primary
      {&two, std::nullopt, 1920},
      {&no_primary, std::nullopt, 0},
      {&no_primary, screen_grab::Point{900, 10}, 800},
  };
  for (const auto& c : cases) {
    auto m = screen_grab::choose(*c.monitors, c.centre);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->x, c.expected_x) << (c.centre ? std::to_string(c.centre->x) + "," + std::to_string(c.centre->y) : "-");
  }
  EXPECT_FALSE(screen_grab::choose({}, screen_grab::Point{0, 0}).has_value());
}

// The test display ($DISPLAY; `make test` runs Xvfb at 2560 × 1440): a known picture on
// each half of the screen comes back reduced to 1920 × 1080, colours in place.
TEST(ScreenCapture, CapturesTheTestDisplay) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  Painter painter("");
  ASSERT_TRUE(painter.ok());
  ASSERT_EQ(painter.width(), 2560) << "run the test display at 2560x1440 (Xvfb -screen 0 2560x1440x24)";
  ASSERT_EQ(painter.height(), 1440);
  // Both halves and a spot are painted so the checks cover scaling on each side. At 1920 / 2560 =
  // 0.75, screen point (400, 400) maps to (300, 300) and (2133, 1200) maps to (1600, 900).
  xcb_window_t left = painter.paint(0, 0, 1280, 1440, 0xC81E3C);
  xcb_window_t right = painter.paint(1280, 0, 1280, 1440, 0x143CDC);
  xcb_window_t spot = painter.paint(1000, 700, 200, 100, 0x30C060);

  Runtime runtime;
  Registry registry(runtime);
  // Events are discarded; this test only needs the command's result.
  struct : EventSink {
    void emit(const std::string&, Json) override {}
  } events;
  HostServices host{registry, events, runtime, nullptr};
  screen_commands::register_commands(host);
  Outcome o = call_command(registry, "screen_capture", Json{{"hideWindow", false}});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.value["width"], 1920);
  EXPECT_EQ(o.value["height"], 1080);
  image::Picture p = picture_of(o.value);
  ASSERT_EQ(p.width(), 1920);
  ASSERT_EQ(p.height(), 1080);
  expect_colour(p, 300, 300, 0xC81E3C);
  expect_colour(p, 1600, 900, 0x143CDC);
  expect_colour(p, 825, 562, 0x30C060);  // (1100, 750) × 0.75
  // The windows are removed and the connection synced so later tests see the bare display.
  xcb_destroy_window(painter.connection(), spot);
  xcb_destroy_window(painter.connection(), right);
  xcb_destroy_window(painter.connection(), left);
  painter.sync();

  // hideWindow is required, so an empty object fails before any capture.
  EXPECT_EQ(call_command(registry, "screen_capture", Json::object()).error,
            "argument manquant « hideWindow » pour la commande screen_capture");
}

// The main window, played by a real X window: hiding unmaps it, showing maps it again.
class XWindow : public WindowControl {
 public:
  // Paints its window at construction; frame() returns that fixed rectangle, which the capture
  // uses to choose a monitor.
  XWindow(Painter& painter, int x, int y, int w, int h, uint32_t rgb)
      : painter_(painter), frame_{x, y, w, h}, window_(painter.paint(x, y, w, h, rgb)) {}
  // The call is recorded under mu_ before mapping or unmapping, so calls() always returns a
  // consistent copy of the list.
  void set_visible(bool visible) override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(visible ? "show" : "hide");
    }
    painter_.set_mapped(window_, visible);
  }
  std::optional<WindowFrame> frame() override { return frame_; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Asks the X server directly. VIEWABLE means mapped with all ancestors mapped, and the reply is
  // malloc'd, hence free.
  bool mapped() {
    auto* attrs = xcb_get_window_attributes_reply(painter_.connection(),
                                                  xcb_get_window_attributes(painter_.connection(), window_), nullptr);
    bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    return viewable;
  }

 private:
  Painter& painter_;
  WindowFrame frame_;
  xcb_window_t window_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class ScreenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(painter_.ok());
    // A full-screen window in a known colour, so whatever lies behind the app window can be
    // checked.
    painter_.paint(0, 0, 1600, 900, 0x2050D0);  // the desktop
    options_.display = xvfb_.name();
    // A short wait after hiding keeps the hidden-window tests quick.
    options_.hide_wait = 50ms;
  }
  // Declared before painter_, which needs xvfb_.name() when it is constructed.
  PrivateXvfb xvfb_{1600, 900};
  Painter painter_{xvfb_.name()};
  screen_commands::Options options_;
};

TEST_F(ScreenWindow, HiddenWindowIsLeftOutAndShownAgain) {
  XWindow window(painter_, 400, 200, 600, 400, 0x20C040);
  // Without hiding, the grab includes the window, whose centre is at (700, 400); at 1600 wide
  // nothing is scaled.
  Json shown = screen_commands::capture(false, &window, options_);
  EXPECT_TRUE(window.calls().empty());
  expect_colour(picture_of(shown), 700, 400, 0x20C040);

  Json hidden = screen_commands::capture(true, &window, options_);
  EXPECT_EQ(window.calls(), (std::vector<std::string>{"hide", "show"}));
  EXPECT_EQ(hidden["width"], 1600);
  EXPECT_EQ(hidden["height"], 900);
  expect_colour(picture_of(hidden), 700, 400, 0x2050D0);  // the desktop behind it
  EXPECT_TRUE(window.mapped());
}

TEST_F(ScreenWindow, WindowComesBackWhenTheCaptureFails) {
  XWindow window(painter_, 0, 0, 100, 100, 0x20C040);
  screen_commands::Options broken = options_;
  // Capture fails on this display, after the window has already been hidden.
  broken.display = ":4242";  // no such display
  try {
    screen_commands::capture(true, &window, broken);
    ADD_FAILURE() << "expected a failure";
  } catch (const CommandError& e) {
    // No display, no monitors to list.
    EXPECT_EQ(std::string(e.what()).rfind("Écrans introuvables : connexion à l'écran X11 :4242 impossible", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(window.calls(), (std::vector<std::string>{"hide", "show"}));
  EXPECT_TRUE(window.mapped());
  // Without a window nothing is hidden and the capture still works.
  Json shot = screen_commands::capture(true, nullptr, options_);
  EXPECT_EQ(shot["width"], 1600);
}

// Two monitors side by side: the one under the window's centre is taken, at its size.
TEST_F(ScreenWindow, MonitorUnderTheWindow) {
  xcb_connection_t* c = painter_.connection();
  // Monitors must be defined with RRSetMonitor, which needs RandR 1.5.
  auto* version = xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
  ASSERT_TRUE(version && version->minor_version >= 5) << "RandR 1.5 needed";
  free(version);
  painter_.paint(800, 0, 800, 900, 0xD0A020);  // right half
  auto add_monitor = [&](const char* name, int x, bool primary) {
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    ASSERT_TRUE(atom);
    // RRSetMonitor by hand: libxcb-randr's generated call miscounts the request length.
    uint8_t request[32] = {};
    auto put16 = [&](int at, uint16_t v) { std::memcpy(request + at, &v, 2); };
    auto put32 = [&](int at, uint32_t v) { std::memcpy(request + at, &v, 4); };
    xcb_window_t root = painter_.root();
    put32(4, root);
    put32(8, atom->atom);
    request[12] = primary ? 1 : 0;  // then automatic = 0, no outputs
    put16(16, static_cast<uint16_t>(x));
    put16(18, 0);
    put16(20, 800);
    put16(22, 900);
    put32(24, 200);
    put32(28, 220);
    free(atom);
    // xcb_send_request needs the two iovecs before the one it is given for its own use, so the
    // request goes in parts[2].
    iovec parts[3] = {};
    parts[2].iov_base = request;
    parts[2].iov_len = sizeof request;
    // One iovec, the RandR extension, the SetMonitor opcode, and no reply expected.
    xcb_protocol_request_t proto = {1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_send_request(c, 0, parts + 2, &proto);
    // Sync so the server has applied the monitor before the next request or the capture.
    painter_.sync();
  };
  add_monitor("LEFT", 0, true);
  add_monitor("RIGHT", 800, false);
  screen_grab::Display display(xvfb_.name());
  auto monitors = display.monitors();
  ASSERT_GE(monitors.size(), 2u);

  // Centre (1200, 400) lies on RIGHT, which starts at x = 800, so the window appears at (400, 400)
  // in the 800×900 grab and (100, 100) shows the painted right half.
  XWindow on_right(painter_, 1100, 300, 200, 200, 0x20C040);
  Json right = screen_commands::capture(false, &on_right, options_);
  EXPECT_EQ(right["width"], 800);
  EXPECT_EQ(right["height"], 900);
  image::Picture rp = picture_of(right);
  expect_colour(rp, 100, 100, 0xD0A020);
  expect_colour(rp, 400, 400, 0x20C040);  // the window, at (1200, 400) on the desktop

  // Off every monitor: the primary one.
  XWindow off(painter_, 5000, 5000, 10, 10, 0x20C040);
  // Centre (5005, 5005) is on no monitor, so LEFT, the primary, is taken and shows the desktop
  // colour.
  image::Picture lp = picture_of(screen_commands::capture(false, &off, options_));
  EXPECT_EQ(lp.width(), 800);
  expect_colour(lp, 100, 100, 0x2050D0);
}

}  // namespace
