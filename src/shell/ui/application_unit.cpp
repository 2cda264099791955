/*
 * Wraps Qt's event dispatch so that an exception thrown while any event is handled is caught in
 * notify and passed as text to the handler installed with SetExceptionHandler, or otherwise
 * written to stderr.
 */
#include "application_unit.h"

#include <cstdio>
#include <exception>
#include <utility>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TApplication::SetExceptionHandler(TExceptionHandler handler) {
    exceptionHandler = std::move(handler);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportException(error.what());
    } catch (...) {
        ReportException(
            QCoreApplication::translate("TApplication", "unbekannter Fehler").toStdString());
    }
    // After a caught exception the event is reported to Qt as not handled.
    return false;
}

void TApplication::ReportException(const std::string& errorText) {
    // the report shows boxes whose event processing may fail again: report only the first error
    if (reporting || !exceptionHandler) {
        std::fprintf(stderr, "%s\n", errorText.c_str());
        return;
    }
    // The flag covers the handler call, so a second error raised while the report is showing goes
    // to stderr instead of opening another report; a handler that throws falls back to stderr as
    // well.
    reporting = true;
    try {
        exceptionHandler(errorText);
    } catch (...) {
        std::fprintf(stderr, "%s\n", errorText.c_str());
    }
    reporting = false;
}

TApplication* Application() {
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}
