#pragma once

#include <QString>
#include <QUrl>

class QWidget;

// The dialogs the program opens that are not message boxes (folder and file choosers, a text
// input) and the desktop's handlers (open a file or a link). Windows call them through this
// interface, so tests answer them like message boxes; the default shows Qt's dialogs and asks
// QDesktopServices.
class iUiDialogs {
public:
    virtual ~iUiDialogs() = default;
    // A folder; empty when the user cancelled.
    virtual QString ChooseDirectory(QWidget* parent, const QString& title,
                                    const QString& startDirectory) = 0;
    // A file to open; empty when the user cancelled. filter in QFileDialog's form.
    virtual QString ChooseOpenFile(QWidget* parent, const QString& title,
                                   const QString& startDirectory, const QString& filter) = 0;
    // A file to save to; empty when the user cancelled.
    virtual QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& startPath,
                                   const QString& filter) = 0;
    // A line of text; false when the user cancelled.
    virtual bool InputText(QWidget* parent, const QString& title, const QString& prompt,
                           QString& value) = 0;
    // Hands a file or link (mailto:, https:) to the desktop's handler; false with a reason when
    // that failed.
    virtual bool OpenUrl(const QUrl& url, QString& error) = 0;
};

class TQtUiDialogs : public iUiDialogs {
public:
    QString ChooseDirectory(QWidget* parent, const QString& title,
                            const QString& startDirectory) override;
    QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& startDirectory,
                           const QString& filter) override;
    QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& startPath,
                           const QString& filter) override;
    bool InputText(QWidget* parent, const QString& title, const QString& prompt,
                   QString& value) override;
    bool OpenUrl(const QUrl& url, QString& error) override;
};

// Installs the dialogs; nullptr restores the Qt default.
void SetUiDialogs(iUiDialogs* dialogs);
iUiDialogs& UiDialogs();
