#pragma once

#include "dispatcher_unit.h"
#include "messagebox_unit.h"

class QString;

// The UI's side of the engine's interfaces: message boxes are QMessageBoxes shown on the UI
// thread, dispatched work runs on the UI thread through queued calls, and engine texts pass through
// Qt's translator.

class TQtMessageBox : public iMessageBox {
public:
    TMsgAnswer Show(TMsgKind kind, TMsgButtons buttons, const std::string& text) override;
};

class TQtDispatcher : public iDispatcher {
public:
    void Post(std::function<void()> fn) override;
    void Invoke(std::function<void()> fn) override;
};

// The boxes of the windows with one OK button, for texts the windows build as QString.
void Inform(const QString& text);
void Warn(const QString& text);
void Fail(const QString& text);

// Installs the three bridges; call once after the QApplication exists.
void InstallQtBridges();
