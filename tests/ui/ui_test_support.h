#pragma once

#include "mcutil_unit.h"
#include "private_data_home.h"
#include "test_support.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <deque>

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
    // A configuration that holds only the choice of the built-in decoder, so that a main window
    // started on it decodes alike whether or not ffmpeg is installed (a start without decoder
    // settings would choose FFmpeg when it is on PATH).
    void ChooseBuiltInDecoder() const {
        WriteFileText(IniFile(), "[DECODER]\nExtDecoderVerwenden=0\n");
    }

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

// Answers the choosers and the text input from a script and records every link handed to the
// desktop. Installs itself for its lifetime. An unscripted chooser or input is cancelled.
class TScriptedUiDialogs : public iUiDialogs {
public:
    TScriptedUiDialogs() { SetUiDialogs(this); }
    ~TScriptedUiDialogs() override { SetUiDialogs(nullptr); }

    // The next folder, file or text; an empty text cancels.
    void Answer(const QString& answer) { answers.push_back(answer); }
    // Whether opening links succeeds.
    bool openSucceeds = true;

    QString ChooseDirectory(QWidget*, const QString& title, const QString& start) override {
        starts << start;
        return Next(title);
    }
    QString ChooseOpenFile(QWidget*, const QString& title, const QString& start,
                           const QString& filter) override {
        starts << start;
        filters << filter;
        return Next(title);
    }
    QString ChooseSaveFile(QWidget*, const QString& title, const QString&,
                           const QString&) override {
        return Next(title);
    }
    bool InputText(QWidget*, const QString& title, const QString&, QString& value) override {
        const QString answer = Next(title);
        if (answer.isEmpty())
            return false;
        value = answer;
        return true;
    }
    bool OpenUrl(const QUrl& url, QString& error) override {
        opened << url;
        if (!openSucceeds)
            error = "kein Programm für diesen Link";
        return openSucceeds;
    }

    QStringList titles;  // of every chooser and input asked, in order
    QStringList starts;  // where the folder and open-file choosers started, in order
    QStringList filters; // of the open-file choosers, in order
    QList<QUrl> opened;

private:
    QString Next(const QString& title) {
        titles << title;
        if (answers.empty())
            return {};
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<QString> answers;
};
