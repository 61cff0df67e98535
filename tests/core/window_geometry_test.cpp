/*
 * Checks how the companion window is sized and placed, first as pure arithmetic and then as calls
 * on a window. plan_companion_geometry turns a mode, a monitor, a scale and the current position
 * into a size and an optional position. fit_companion_window applies such a plan, and FakeWindow
 * records its calls as text, so the tests can compare their exact order. A move may fail without
 * ending the fit, while a failing size step ends it.
 */
#include "core/window_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fake_shell.hpp"

namespace lumivare {
namespace {

using testing::FakeWindow;
// Takes left, top, width, height and scale. The work area equals the whole monitor unless a test
// replaces it.
constexpr auto monitor = testing::test_monitor;

// Values outside the range go to the nearest end and NaN becomes 0, so later arithmetic never sees
// an undefined conversion. -0.5 rounds to -1 and is then raised to 0.
TEST(WindowGeometryTest, RoundsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_saturating_u32(12.5), 13u);
  EXPECT_EQ(round_saturating_u32(12.49), 12u);
  EXPECT_EQ(round_saturating_u32(-0.5), 0u);
  EXPECT_EQ(round_saturating_u32(-7), 0u);
  EXPECT_EQ(round_saturating_u32(std::nan("")), 0u);
  EXPECT_EQ(round_saturating_u32(1e20), 4294967295u);
  EXPECT_EQ(round_saturating_u32(std::numeric_limits<double>::infinity()), 4294967295u);
}

TEST(WindowGeometryTest, PlanTable) {
  const double nan = std::nan("");
  // The window's own scale matters when there is no monitor. An empty outer position means that it
  // could not be read; an empty planned position means that the window is not to be moved.
  struct Case {
    std::string name;
    bool compact;
    std::optional<shell::Monitor> monitor;
    std::optional<double> window_scale;
    std::optional<PhysicalPosition> outer;
    PhysicalSize size;
    std::optional<PhysicalPosition> position;
  };
  shell::Monitor narrow_work = monitor(0, 0, 1920, 1080, 1);
  narrow_work.work_area = {{0, 0}, {0, 1040}};  // some desktops report 0
  shell::Monitor panel = monitor(0, 0, 1920, 1080, 1);
  // The panel takes the top 40 pixels. Limits count from the work area and not from the monitor,
  // so the expected top is 40 + 12 = 52.
  panel.work_area = {{0, 40}, {1920, 1040}};
  // The unscaled window is 412 x 700, or 412 x 128 when compact, with a margin of 12. In the first
  // case scale 2 gives 824 x 1400 and a margin of 24. The height is cut to 1080 - 2 * 24 = 1032,
  // and the lowest possible top is 1080 - 24 - 1032 = 24, so 100 becomes 24.
  const std::vector<Case> cases = {
      {"scale 2 is limited to the work area",
       false,
       monitor(0, 0, 1920, 1080, 2),
       {},
       PhysicalPosition{100, 100},
       {824, 1032},
       PhysicalPosition{100, 24}},
      {"scale 2 compact",
       true,
       monitor(0, 0, 1920, 1080, 2),
       {},
       PhysicalPosition{100, 100},
       {824, 256},
       PhysicalPosition{100, 100}},
      {"scale 1.5 rounds half away from zero",
       false,
       monitor(0, 0, 3000, 3000, 1.5),
       {},
       PhysicalPosition{500, 500},
       {618, 1050},
       PhysicalPosition{500, 500}},
      {"unreadable position is centred",
       false,
       monitor(0, 0, 1920, 1080, 1),
       {},
       std::nullopt,
       {412, 700},
       PhysicalPosition{754, 190}},
      {"centring discards the remainder",
       true,
       monitor(10, 20, 1001, 1001, 1),
       {},
       std::nullopt,
       {412, 128},
       PhysicalPosition{304, 456}},
      {"off the right edge is pulled back inside the margin",
       false,
       monitor(0, 0, 1920, 1080, 1),
       {},
       PhysicalPosition{1800, 50},
       {412, 700},
       PhysicalPosition{1496, 50}},
      {"off the top-left is pulled back to the margin",
       false,
       monitor(0, 0, 1920, 1080, 2),
       {},
       PhysicalPosition{-500, -500},
       {824, 1032},
       PhysicalPosition{24, 24}},
      {"work area below a panel", false, panel, {}, PhysicalPosition{0, 0}, {412, 700}, PhysicalPosition{12, 52}},
      {"zero-width work area uses the whole monitor",
       false,
       narrow_work,
       {},
       PhysicalPosition{0, 0},
       {412, 700},
       PhysicalPosition{12, 12}},
      {"second monitor to the left",
       false,
       monitor(-1280, 0, 1280, 1024, 1),
       {},
       PhysicalPosition{-10, 10},
       {412, 700},
       PhysicalPosition{-424, 12}},
      {"NaN scale is 1",
       false,
       monitor(0, 0, 1920, 1080, nan),
       {},
       PhysicalPosition{0, 0},
       {412, 700},
       PhysicalPosition{12, 12}},
      {"zero scale is 1",
       false,
       monitor(0, 0, 1920, 1080, 0),
       {},
       PhysicalPosition{0, 0},
       {412, 700},
       PhysicalPosition{12, 12}},
      {"negative scale is 1",
       true,
       monitor(0, 0, 1920, 1080, -2),
       {},
       PhysicalPosition{0, 0},
       {412, 128},
       PhysicalPosition{12, 12}},
      {"infinite scale is 1",
       true,
       monitor(0, 0, 1920, 1080, std::numeric_limits<double>::infinity()),
       {},
       PhysicalPosition{0, 0},
       {412, 128},
       PhysicalPosition{12, 12}},
      {"no margin when the side is not above twice the margin",
       false,
       monitor(0, 0, 24, 24, 1),
       {},
       PhysicalPosition{5, 5},
       {24, 24},
       PhysicalPosition{0, 0}},
      {"margin kept when the side is just above twice the margin",
       false,
       monitor(0, 0, 25, 25, 1),
       {},
       PhysicalPosition{5, 5},
       {1, 1},
       PhysicalPosition{12, 12}},
      {"narrower than the window gives exactly the work area width",
       false,
       monitor(0, 0, 300, 2000, 1),
       {},
       PhysicalPosition{0, 0},
       {276, 700},
       PhysicalPosition{12, 12}},
      {"no monitor uses the window's scale and leaves the position",
       false,
       std::nullopt,
       2.0,
       PhysicalPosition{7, 7},
       {824, 1400},
       std::nullopt},
      {"no monitor and no scale is 412 x 128",
       true,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {412, 128},
       std::nullopt},
      {"huge scale saturates, drops the margin and fills the work area",
       false,
       monitor(0, 0, 4000, 4000, 1e12),
       {},
       PhysicalPosition{0, 0},
       {4000, 4000},
       PhysicalPosition{0, 0}},
  };
  // The margin is dropped unless the side is longer than two margins: 24 is not above 2 * 12 and
  // keeps its full 24, while 25 leaves 25 - 24 = 1. Centring uses whole numbers: 10 + (1001 - 412)
  // / 2 is 10 + 294 = 304.
  for (const auto& c : cases) {
    const auto plan = plan_companion_geometry(c.compact, c.monitor, c.window_scale, c.outer);
    EXPECT_EQ(plan.size, c.size) << c.name << ": " << plan.size.width << "x" << plan.size.height;
    EXPECT_EQ(plan.position, c.position) << c.name;
  }
}

TEST(WindowGeometryTest, PositionNeverPassesTheSignedRange) {
  // The work area's left edge plus the margin lies past the signed range.
  shell::Monitor far = monitor(std::numeric_limits<std::int32_t>::max(), 0, 4000, 4000, 1);
  // The left limit would be the largest signed value plus 12. It has to stop at that value;
  // wrapping round would put the window far to the left.
  const auto plan = plan_companion_geometry(false, far, std::nullopt, PhysicalPosition{0, 0});
  ASSERT_TRUE(plan.position);
  EXPECT_EQ(plan.position->x, std::numeric_limits<std::int32_t>::max());
}

TEST(CompanionFitTest, WindowInsideKeepsItsPlaceAndRightSizeOnlyResetsLimits) {
  FakeWindow window;
  window.current_monitor_value = monitor(0, 0, 1920, 1080, 1);
  window.position = PhysicalPosition{100, 100};
  window.size = PhysicalSize{412, 700};
  ASSERT_TRUE(fit_companion_window(window, false));
  // The old limits are lifted first, since they could otherwise block a new size. Equal minimum
  // and maximum then fix the size. There is no "move" and no "size" because both already fit.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"max none", "min none", "min 412x700", "max 412x700"}));
}

TEST(CompanionFitTest, MovesAndResizesOnlyWhatDiffers) {
  FakeWindow window;
  window.current_monitor_value = monitor(0, 0, 1920, 1080, 2);
  window.position = PhysicalPosition{1800, 100};
  window.size = PhysicalSize{824, 1032};
  ASSERT_TRUE(fit_companion_window(window, true));
  // The move is planned for the new compact size: 1920 - 24 - 824 = 1072. The top stays at 100,
  // because a height of 256 still fits there.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"move 1072,100", "max none", "min none", "size 824x256",
                                                    "min 824x256", "max 824x256"}));
}

TEST(CompanionFitTest, FallsBackToThePrimaryMonitorAndIgnoresAFailedMove) {
  FakeWindow window;
  window.primary_monitor_value = monitor(0, 0, 1920, 1080, 1);
  // The position is only a convenience, so a failed move is passed over. It is still recorded as
  // the first call, and the size steps follow.
  window.failing = {"move"};
  ASSERT_TRUE(fit_companion_window(window, false));  // no current monitor, position unreadable: centred
  EXPECT_EQ(window.calls.front(), "move 754,190");
  EXPECT_EQ(window.calls.back(), "max 412x700");
}

TEST(CompanionFitTest, WithoutMonitorKeepsThePosition) {
  FakeWindow window;
  window.current_monitor_value.reset();  // unreadable
  // With no monitor there is no area to fit into. The window's scale gives the size, 2 * 700 =
  // 1400 without a height limit, and 5000,5000 is left alone.
  window.scale = 2;
  window.position = PhysicalPosition{5000, 5000};
  ASSERT_TRUE(fit_companion_window(window, false));
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"max none", "min none", "size 824x1400", "min 824x1400", "max 824x1400"}));
}

TEST(CompanionFitTest, FirstFailingSizeStepEndsTheFitWithWindowUnavailable) {
  const std::vector<std::string> steps = {"max none", "min none", "size 412x700", "min 412x700", "max 412x700"};
  for (std::size_t failing = 0; failing < steps.size(); ++failing) {
    FakeWindow window;
    window.current_monitor_value = monitor(0, 0, 1920, 1080, 1);
    // Lies inside the margins, so no move comes before the steps and the number of calls is
    // exactly failing + 1.
    window.position = PhysicalPosition{100, 100};
    window.failing = {steps[failing]};
    const auto fitted = fit_companion_window(window, false);
    ASSERT_FALSE(fitted) << steps[failing];
    EXPECT_EQ(fitted.error().code, "window_unavailable");
    EXPECT_EQ(fitted.error().message, "The companion window could not be updated. Try opening Lumivare again.");
    // Everything before the failing step was applied, nothing after it.
    ASSERT_EQ(window.calls.size(), failing + 1) << steps[failing];
    EXPECT_EQ(window.calls.back(), steps[failing]);
  }
}

}  // namespace
}  // namespace lumivare
