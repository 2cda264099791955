/*
 * Checks how form bounds are pushed onto a monitor's area, which keys SaveFormPlacement writes for
 * scaled and unscaled windows, and how RestoreFormPlacement combines stored keys, defaults and
 * clamping. Every case uses the two-monitor set from TwoMonitors, so the expected numbers below
 * follow from its areas.
 */
#include "formplacement_unit.h"
#include "inifile_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Two monitors: the primary one (index 1) at the origin with a task bar at the bottom, a second
// one left of it at twice the DPI.
RMonitorSet TwoMonitors() {
    RMonitorSet set;
    // Each entry is an area as left, top, width, height, followed by a DPI. The primary's area is
    // 1040 high instead of 1080, so its bottom edge is 1040.
    set.Monitors = {{{-1920, 0, 1920, 1080}, 192}, {{0, 0, 1920, 1040}, 96}};
    set.PrimaryIndex = 1;
    return set;
}

} // namespace

// Clamping only shifts and never resizes: "past right and bottom" gets left 1920-1000=920 and top
// 1040-620=420. Index 7 or -1 falls back to the primary. A form larger than the area is pushed
// right/bottom last, so that push wins: 1920-2000=-80 and 1040-1100=-60.
TEST(FormPlacement, ClampToMonitorOnlyMoves) {
    const RMonitorSet monitors = TwoMonitors();
    const struct {
        const char* name;
        RRect bounds;
        int32_t monitor;
        RRect expected;
    } cases[] = {
        {"inside", {100, 100, 1000, 620}, 1, {100, 100, 1000, 620}},
        {"left of and above", {-50, -20, 1000, 620}, 1, {0, 0, 1000, 620}},
        {"past right and bottom", {1500, 900, 1000, 620}, 1, {920, 420, 1000, 620}},
        {"far away, invalid index", {9000, 9000, 1000, 620}, 7, {920, 420, 1000, 620}},
        {"negative index", {-500, 10, 1000, 620}, -1, {0, 10, 1000, 620}},
        {"second monitor", {100, 100, 1000, 620}, 0, {-1000, 100, 1000, 620}},
        {"wider than the area: left/top first, then right/bottom",
         {-10, -10, 2000, 1100},
         1,
         {-80, -60, 2000, 1100}},
        {"huge stored values", {2147483000, 2147483000, 1000, 620}, 1, {920, 420, 1000, 620}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClampToMonitor(c.bounds, monitors, c.monitor), c.expected) << c.name;
    // With no monitors at all the bounds come back unchanged.
    EXPECT_EQ(ClampToMonitor({5, 5, 10, 10}, RMonitorSet{}, 0), (RRect{5, 5, 10, 10}));
}

TEST(FormPlacement, SaveWritesTheKeysOfScaledAndUnscaledWindows) {
    TTempDir dir;
    TIniFile ini(dir / "x.ini");
    // The maximised state is written as 2 and the normal one as 0. The scaled form gets
    // HEIGHT_SCALED/WIDTH_SCALED and the unscaled one HEIGHT/WIDTH.
    SaveFormPlacement(ini, "Mainform", {wsMaximizedValue, 1, {10, 20, 1000, 620}, 144, true});
    SaveFormPlacement(ini, "frmKonfig", {wsNormalValue, 0, {-5, 7, 400, 300}, 96, false});
    EXPECT_EQ(ReadFileText(dir / "x.ini"),
              "[FORM_Mainform]\nWINDOWSTATE=2\nMONITOR=1\nTOP=20\nLEFT=10\nHEIGHT_SCALED=620\n"
              "WIDTH_SCALED=1000\nDPI=144\nSCALED=1\n\n\n"
              "[FORM_frmKonfig]\nWINDOWSTATE=0\nMONITOR=0\nTOP=7\nLEFT=-5\nHEIGHT=300\nWIDTH=400\n"
              "DPI=96\nSCALED=0\n");
}

TEST(FormPlacement, RestoreRules) {
    TTempDir dir;
    const auto path = dir / "x.ini";
    WriteFileText(path, "[FORM_Stored]\nMONITOR=0\nTOP=-400\nLEFT=50\nHEIGHT=500\nWIDTH=700\n"
                        "HEIGHT_SCALED=510\nWIDTH_SCALED=710\n"
                        "[FORM_Max]\nWINDOWSTATE=2\nMONITOR=5\nTOP=1\nLEFT=1\n"
                        "[FORM_Far]\nMONITOR=1\nTOP=5000\nLEFT=-5000\n");
    TIniFile ini(path);
    const RMonitorSet monitors = TwoMonitors();
    const RRect current{30, 40, 300, 200};
    const struct {
        const char* name;
        const char* form;
        bool keepDefaultSize;
        bool scaled;
        bool maximized;
        int32_t monitor;
        RRect expected;
    } cases[] = {
        {"stored size ignored for the main window",
         "Stored",
         true,
         false,
         false,
         0,
         {-1000, 0, 1000, 620}},
        {"stored unscaled size", "Stored", false, false, false, 0, {-700, 0, 700, 500}},
        {"stored scaled size", "Stored", false, true, false, 0, {-710, 0, 710, 510}},
        {"nothing stored: defaults at 100/100",
         "Missing",
         false,
         false,
         false,
         1,
         {100, 100, 1000, 620}},
        {"nothing stored, scaled: defaults at the monitor's DPI",
         "Missing",
         false,
         true,
         false,
         1,
         {100, 100, 1500, 930}},
        {"maximised: nothing else read, invalid monitor is primary", "Max", false, false, true, 1,
         current},
        {"outside every monitor", "Far", true, false, false, 1, {0, 420, 1000, 620}},
    };
    for (const auto& c : cases) {
        // The first two fields are the default width and height. With keepDefaultSize, Stored's
        // size is skipped: 1000x620 on monitor 0 goes to left -1920+1920-1000=-1000, and TOP=-400
        // goes to 0. A missing section yields 100/100 on the primary. Far lands at left 0, top
        // 420.
        RFormRestoreRequest request{1000, 620, c.keepDefaultSize, c.scaled, 64, current};
        const RFormRestoreResult result = RestoreFormPlacement(ini, c.form, request, monitors);
        EXPECT_EQ(result.Maximized, c.maximized) << c.name;
        EXPECT_EQ(result.Monitor, c.monitor) << c.name;
        EXPECT_EQ(result.Bounds, c.expected) << c.name;
    }
}
