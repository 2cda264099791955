/*
 * Saves and restores a window's placement in the INI section "FORM_" + the form name.
 * SaveFormPlacement writes the keys. RestoreFormPlacement reads them back against the current
 * monitor list: it picks a monitor through RMonitorSet::Resolve, works out the size and position,
 * and ends with ClampToMonitor to move the window into that monitor's work area. Arithmetic on
 * stored values runs in 64 bits and is brought back into range by ToInt32.
 */
#include "formplacement_unit.h"

#include "inifile_unit.h"

#include <algorithm>
#include <limits>

namespace {
// This saturates instead of wrapping, so 3000000000 becomes 2147483647.
int32_t ToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}
} // namespace

// The fallback order is the index, then PrimaryIndex, then 0, then -1 for an empty list. With 3
// monitors, index 5 and PrimaryIndex 1, the result is 1.
int32_t RMonitorSet::Resolve(int32_t index) const {
    int32_t count = static_cast<int32_t>(Monitors.size());
    if (index >= 0 && index < count)
        return index;
    if (PrimaryIndex >= 0 && PrimaryIndex < count)
        return PrimaryIndex;
    return count > 0 ? 0 : -1;
}

void SaveFormPlacement(TIniFile& ini, const std::string& formName,
                       const RFormPlacement& placement) {
    const std::string section = "FORM_" + formName;
    ini.WriteInteger(section, "WINDOWSTATE", placement.WindowState);
    ini.WriteInteger(section, "MONITOR", placement.Monitor);
    ini.WriteInteger(section, "TOP", placement.Bounds.Top);
    ini.WriteInteger(section, "LEFT", placement.Bounds.Left);
    // Scaled selects the key pair, and RestoreFormPlacement reads the matching pair. A size stored
    // in one mode is therefore not read back in the other.
    if (placement.Scaled) {
        ini.WriteInteger(section, "HEIGHT_SCALED", placement.Bounds.Height);
        ini.WriteInteger(section, "WIDTH_SCALED", placement.Bounds.Width);
    } else {
        ini.WriteInteger(section, "HEIGHT", placement.Bounds.Height);
        ini.WriteInteger(section, "WIDTH", placement.Bounds.Width);
    }
    ini.WriteInteger(section, "DPI", placement.Dpi);
    ini.WriteBool(section, "SCALED", placement.Scaled);
}

RFormRestoreResult RestoreFormPlacement(const TIniFile& ini, const std::string& formName,
                                        const RFormRestoreRequest& request,
                                        const RMonitorSet& monitors) {
    const std::string section = "FORM_" + formName;
    RFormRestoreResult result;
    // A missing key defaults to PrimaryIndex, and Resolve replaces an index beyond the current
    // list.
    result.Monitor = monitors.Resolve(ini.ReadInteger(section, "MONITOR", monitors.PrimaryIndex));
    result.Bounds = request.CurrentBounds;

    // When maximised, no size or position keys are read. Bounds stays CurrentBounds but is still
    // clamped below.
    if (ini.ReadInteger(section, "WINDOWSTATE", wsNormalValue) == wsMaximizedValue) {
        result.Maximized = true;
    } else {
        int32_t width = request.DefaultWidth;
        int32_t height = request.DefaultHeight;
        if (!request.KeepDefaultSize) {
            if (request.Scaled) {
                // the defaults are meant for the window's own DPI; convert them to the monitor's
                int32_t monitorDpi =
                    result.Monitor >= 0 ? monitors.Monitors[static_cast<size_t>(result.Monitor)].Dpi
                                        : request.FormDpi;
                if (request.FormDpi > 0 && monitorDpi > 0) {
                    // A default width of 800 at FormDpi 96 on a 144-DPI monitor becomes 1200. The
                    // stored keys below still override it.
                    width = ToInt32(int64_t{width} * monitorDpi / request.FormDpi);
                    height = ToInt32(int64_t{height} * monitorDpi / request.FormDpi);
                }
                height = ini.ReadInteger(section, "HEIGHT_SCALED", height);
                width = ini.ReadInteger(section, "WIDTH_SCALED", width);
            } else {
                height = ini.ReadInteger(section, "HEIGHT", height);
                width = ini.ReadInteger(section, "WIDTH", width);
            }
        }
        result.Bounds.Width = width;
        result.Bounds.Height = height;
        // Position is read only on this branch and defaults to 100 for each edge.
        result.Bounds.Top = ini.ReadInteger(section, "TOP", 100);
        result.Bounds.Left = ini.ReadInteger(section, "LEFT", 100);
    }
    // Both branches end here, so even a maximised window's normal bounds are moved onto a monitor.
    result.Bounds = ClampToMonitor(result.Bounds, monitors, result.Monitor);
    return result;
}

RRect ClampToMonitor(const RRect& bounds, const RMonitorSet& monitors, int32_t monitorIndex) {
    int32_t index = monitors.Resolve(monitorIndex);
    // With no monitors, the bounds come back unchanged.
    if (index < 0)
        return bounds;
    const RRect& area = monitors.Monitors[static_cast<size_t>(index)].WorkArea;
    RRect moved = bounds;
    if (moved.Left < area.Left)
        moved.Left = area.Left;
    if (moved.Top < area.Top)
        moved.Top = area.Top;
    // Right and bottom edges are checked after left and top, so they win. On a work area at 0 with
    // width 1000, a window at 50 with width 1200 ends at left -200.
    if (moved.Right() > area.Right())
        moved.Left = ToInt32(area.Right() - moved.Width);
    if (moved.Bottom() > area.Bottom())
        moved.Top = ToInt32(area.Bottom() - moved.Height);
    return moved;
}
