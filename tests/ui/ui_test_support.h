#pragma once

#include "mcutil_unit.h"
#include "test_support.h"
#include "verocantine_glob_unit.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

// A fresh data directory for one main window: $XDG_DATA_HOME and $XDG_CONFIG_HOME point into a
// temporary directory and the program's paths are looked up again.
class TFreshDataDirectory {
public:
    TFreshDataDirectory() {
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "config");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data").string()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root / "config").string()));
        InitGlobals();
        if (startpfad_write != (root / "data" / "Verocantine").string())
            throw std::runtime_error("data directory not in the test's directory: " +
                                     startpfad_write);
    }
    std::filesystem::path DataDirectory() const { return root / "data" / "Verocantine"; }
    std::filesystem::path IniFile() const { return DataDirectory() / "Verocantine.ini"; }

private:
    TTempDir root;
};

// Pages of the tests.
class TStatePage : public TCWPage {
    Q_OBJECT
public:
    explicit TStatePage(QWidget* parent = nullptr) : TCWPage(parent) {
        setWindowTitle("Zustandsseite");
    }
    int state = 0;
};

class TRefusingPage : public TCWPage {
    Q_OBJECT
public:
    explicit TRefusingPage(QWidget* parent = nullptr) : TCWPage(parent) {
        setWindowTitle("Verweigernde Seite");
    }
    bool CloseQuery() override { return mayClose; }
    bool mayClose = false;
};

class TBusyPage : public TCWPage {
    Q_OBJECT
public:
    explicit TBusyPage(QWidget* parent = nullptr) : TCWPage(parent) {}
    bool isFunctionCW() override { return busy; }
    bool busy = true;
};

class TDropPage : public TCWPage, public iCWDragDropInterface {
    Q_OBJECT
public:
    explicit TDropPage(QWidget* parent = nullptr) : TCWPage(parent) {}
    void DropFile(const QString& path) override { dropped << path; }
    void DropFinished() override { ++finishedCount; }
    QStringList dropped;
    int finishedCount = 0;
};

class TFailingPage : public TCWPage {
    Q_OBJECT
public:
    explicit TFailingPage(QWidget* parent = nullptr) : TCWPage(parent) {
        throw std::runtime_error("Ressource fehlt");
    }
};
