#pragma once

#include "formhook_unit.h"

#include <QString>

#include <cstdint>
#include <vector>

class QPlainTextEdit;
class QTimer;

// One line of the memory information: the name padded to nameWidth, a colon, and the value
// right-aligned to 15 places with "." between groups of thousands.
QString MemoryInfoLine(const QString& name, uint64_t value, int nameWidth);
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
