#pragma once

#include "formhook_unit.h"

#include <QFont>
#include <QString>

#include <cstdint>
#include <vector>

class QPlainTextEdit;
class QTimer;

// One line of the memory information: the name padded to nameWidth, a colon, and the value
// right-aligned to 15 places with "." between groups of thousands.
QString MemoryInfoLine(const QString& name, uint64_t value, int nameWidth);
// A font whose letters all have one width, so that the lines' columns line up: the system's fixed
// font when it really is one, else the first known monospace family that is; the system's choice
// for a typewriter font when no installed family draws fixed pitch.
QFont FixedPitchFont();
// The heap allocator's statistics (mallinfo2), one line each.
QString MemoryInfoText();

// "dyn. memory info": a window above all others that shows the heap statistics and reloads them
// every 5000 ms while it is open.
class TfrmMemoryInfo : public TFormHook {
    Q_OBJECT
public:
    explicit TfrmMemoryInfo(QWidget* parent = nullptr);
    void Reload();

    QPlainTextEdit* memInfo = nullptr;
    QTimer* tmrReload = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
