#pragma once

#include <QWidget>

class QEventLoop;

// Base of every window and page of the program.
//
// The user's choice "Anpassung an hochauflösende Bildschirme" (DPIscaling) maps to Qt's high-DPI
// scaling, which Qt fixes when the QApplication is created: ApplyDpiScalingChoice() must run
// before that, with the saved setting, so a change takes effect at the next start. On: Qt scales
// by the screen's device pixel ratio, fractional factors passed through unrounded. Off: high-DPI
// scaling is disabled (QT_ENABLE_HIGHDPI_SCALING=0), so windows are laid out in device pixels. A
// value the user set in the environment wins over the choice.
class TFormHook : public QWidget {
    Q_OBJECT
public:
    explicit TFormHook(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // The process-wide flag, set at start from DPIscaling.
    static void SetFormScaleable(bool value);
    static bool GetFormScaleable();

    // A window shown modally: runs until SetModalResult is called or the window is closed; returns
    // the result (0 when closed by the frame).
    int ShowModal();
    void SetModalResult(int result);
    int ModalResult() const { return modalResult; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int modalResult = 0;
    bool modalFinished = false;
    QEventLoop* modalLoop = nullptr;
};

// Sets Qt's high-DPI environment from the DPI choice; call before the QApplication is created, and
// ForgetDpiScalingEnvironment once it exists (Qt has read the variables then).
void ApplyDpiScalingChoice(bool scaleable);
void ForgetDpiScalingEnvironment();
