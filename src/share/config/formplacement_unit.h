#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TIniFile;

// The window-placement store, independent of the window toolkit: the UI maps its screens and
// windows to these values. A window's placement lives in the section "FORM_" + its component name.

struct RRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // 64-bit: stored values come from a file and may be anything
    int64_t Right() const { return int64_t{Left} + Width; }
    int64_t Bottom() const { return int64_t{Top} + Height; }
    bool operator==(const RRect&) const = default;
};

struct RMonitor {
    RRect WorkArea; // the monitor's area without task bars and panels
    int32_t Dpi = 96;
};

// All monitors; a monitor's index is its position in the list.
struct RMonitorSet {
    std::vector<RMonitor> Monitors;
    int32_t PrimaryIndex = 0;
    // The index itself when valid, else the primary monitor's (-1 when there is no monitor).
    int32_t Resolve(int32_t index) const;
};

enum TWindowStateValue : int32_t { wsNormalValue = 0, wsMinimizedValue = 1, wsMaximizedValue = 2 };

// What SaveFormPlacement stores.
struct RFormPlacement {
    int32_t WindowState = wsNormalValue; // 0 normal, 1 minimised, 2 maximised
    int32_t Monitor = 0;                 // index of the monitor that holds the window
    RRect Bounds;                        // normal (not maximised) geometry
    int32_t Dpi = 96;                    // the window's pixels per inch
    bool Scaled = false;                 // the window is DPI-scaled: sizes go to *_SCALED keys
};

// Writes WINDOWSTATE, MONITOR, TOP, LEFT, HEIGHT(_SCALED), WIDTH(_SCALED), DPI, SCALED.
void SaveFormPlacement(TIniFile& ini, const std::string& formName, const RFormPlacement& placement);

struct RFormRestoreRequest {
    int32_t DefaultWidth = 0;
    int32_t DefaultHeight = 0;
    bool KeepDefaultSize = false;
    bool Scaled = false;  // the window is DPI-scaled
    int32_t FormDpi = 96; // the window's own pixels per inch
    RRect CurrentBounds;  // the window's geometry now (kept when maximised)
};

struct RFormRestoreResult {
    bool Maximized = false;
    int32_t Monitor = -1; // the monitor index read (resolved to the primary one when invalid)
    RRect Bounds;         // normal geometry, already moved into the monitor's work area
};

// Reads the placement: MONITOR (default primary; invalid means primary); WINDOWSTATE 2 maximises
// and reads nothing else; otherwise the size (defaults when KeepDefaultSize, else HEIGHT_SCALED /
// WIDTH_SCALED for a scaled window with the defaults converted from the window's DPI to the
// monitor's, or HEIGHT / WIDTH), then TOP and LEFT (default 100). Finally ClampToMonitor.
RFormRestoreResult RestoreFormPlacement(const TIniFile& ini, const std::string& formName,
                                        const RFormRestoreRequest& request,
                                        const RMonitorSet& monitors);

// Moves (never resizes) bounds into the work area of the monitor (primary when the index is
// invalid): left/top edges first, then right/bottom edges.
RRect ClampToMonitor(const RRect& bounds, const RMonitorSet& monitors, int32_t monitorIndex);
