#pragma once

#include <QApplication>

#include <functional>
#include <string>

// The program's application object. An error that no other code handles would otherwise leave Qt's
// event loop through an exception (which Qt does not support); it is handed to the handler the
// main window installs instead, and the program goes on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    using TExceptionHandler = std::function<void(const std::string& errorText)>;
    void SetExceptionHandler(TExceptionHandler handler);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void ReportException(const std::string& errorText);

    TExceptionHandler exceptionHandler;
    bool reporting = false;
};

// The application object when it is a TApplication (nullptr in tests that use a plain one).
TApplication* Application();
