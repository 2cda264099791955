#include "formhook_unit.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {
bool formScaleable = false;
}

TFormHook::TFormHook(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

// Qt cannot switch the scaling of windows that exist; the flag records the choice the windows of
// this run were made with (it is what the placement store writes as SCALED).
void TFormHook::SetFormScaleable(bool value) {
    formScaleable = value;
}

bool TFormHook::GetFormScaleable() {
    return formScaleable;
}

int TFormHook::ShowModal() {
    modalResult = 0;
    modalFinished = false;
    QEventLoop loop;
    modalLoop = &loop;
    setWindowModality(Qt::ApplicationModal);
    show(); // may already deliver queued work that ends the window
    if (!modalFinished)
        loop.exec(QEventLoop::DialogExec);
    modalLoop = nullptr;
    hide();
    return modalResult;
}

void TFormHook::SetModalResult(int result) {
    modalResult = result;
    modalFinished = true;
    if (modalLoop)
        modalLoop->quit();
}

void TFormHook::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!event->isAccepted() || !modalLoop)
        return;
    modalFinished = true;
    modalLoop->quit();
}

void TFormHook::keyPressEvent(QKeyEvent* event) {
    // A window shown modally is left with Escape, as a dialog is: the same as closing its frame.
    if (modalLoop && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace {
// what ApplyDpiScalingChoice put into the environment, so that programs started later (decoders,
// the manual's viewer) do not inherit it
QList<const char*> dpiVariablesSet;
} // namespace

void ApplyDpiScalingChoice(bool scaleable) {
    if (scaleable) {
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        return;
    }
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        dpiVariablesSet << "QT_ENABLE_HIGHDPI_SCALING";
    }
}

void ForgetDpiScalingEnvironment() {
    for (const char* name : dpiVariablesSet)
        qunsetenv(name);
    dpiVariablesSet.clear();
}
