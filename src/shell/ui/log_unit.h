#pragma once

#include "formhook_unit.h"

class QTextEdit;
class QMenu;

// The log window: a plain text window in which the identification run lists its per-file
// messages. Made at start, shown non-modally from the menu or the run page.
class TfrmLog : public TFormHook {
    Q_OBJECT
public:
    explicit TfrmLog(QWidget* parent = nullptr);

    // Appends one line (plain text, shown as it is).
    void AddLine(const QString& line);
    void Clear();
    // The whole text, for callers that store or check it.
    QString Text() const;
    // Shows the window and brings it to the front.
    void ShowLog();

    QTextEdit* memLog = nullptr;

private:
    void CopyAllToClipboard();
    void CopySelectionToClipboard();

    QMenu* popupMenu = nullptr;
};

// The one log window of the program (nullptr before it is made or after it is gone).
TfrmLog* frmLog();
