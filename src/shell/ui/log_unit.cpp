/*
 * Collects log lines as plain text in a read-only, non-wrapping text view, with a context menu
 * that copies either all of the text or the selection to the clipboard. The first window
 * constructed registers itself in a guarded pointer that frmLog returns, so callers share that one
 * window. The pointer empties itself when the window is destroyed.
 */
#include "log_unit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
// A QPointer is cleared by Qt when its object is destroyed, so frmLog returns nullptr afterwards
// instead of a dangling pointer.
QPointer<TfrmLog> theLogWindow;
}

TfrmLog* frmLog() {
    return theLogWindow.data();
}

TfrmLog::TfrmLog(QWidget* parent) : TFormHook(parent, Qt::Window) {
    setObjectName("frmLog");
    setWindowTitle(tr("Log"));
    resize(600, 400);

    memLog = new QTextEdit(this);
    memLog->setObjectName("memLog");
    memLog->setReadOnly(true);
    memLog->setAcceptRichText(true);
    memLog->setLineWrapMode(QTextEdit::NoWrap);
    memLog->setContextMenuPolicy(Qt::CustomContextMenu);

    popupMenu = new QMenu(this);
    popupMenu->addAction(tr("Alles in die Zwischenablage kopieren"), this,
                         &TfrmLog::CopyAllToClipboard);
    popupMenu->addAction(tr("Auswahl in die Zwischenablage kopieren"), this,
                         &TfrmLog::CopySelectionToClipboard);
    // The request position is in viewport coordinates, so it is mapped to the screen from the
    // viewport, not from memLog itself.
    connect(memLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popupMenu->popup(memLog->viewport()->mapToGlobal(at)); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(memLog);

    // Only the first window becomes the shared one; a later window is not reachable through frmLog
    // while the first one lives.
    if (!theLogWindow)
        theLogWindow = this;
}

void TfrmLog::AddLine(const QString& line) {
    // appended as plain text: file names and messages must not be read as markup
    QTextCursor cursor(memLog->document());
    cursor.movePosition(QTextCursor::End);
    // No block break before the first line, so the document never starts with an empty line.
    if (!memLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    // The view follows the start of the last line: the time and the file stay in view, however
    // long the message. A selection the user is making stays.
    if (memLog->textCursor().hasSelection()) {
        // The text cursor is not moved here, because moving it would drop the selection; the view
        // is scrolled to the very bottom instead of to the start of the new line.
        memLog->verticalScrollBar()->setValue(memLog->verticalScrollBar()->maximum());
        return;
    }
    cursor.movePosition(QTextCursor::StartOfBlock);
    memLog->setTextCursor(cursor);
    memLog->ensureCursorVisible();
}

void TfrmLog::Clear() {
    memLog->clear();
}

QString TfrmLog::Text() const {
    return memLog->toPlainText();
}

void TfrmLog::ShowLog() {
    show();
    raise();
    activateWindow();
}

void TfrmLog::CopyAllToClipboard() {
    // selectAll changes the user's selection, so after copying the whole text stays selected.
    memLog->selectAll();
    memLog->copy();
}

void TfrmLog::CopySelectionToClipboard() {
    memLog->copy();
}
