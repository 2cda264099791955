#pragma once

#include "formhook_unit.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>

// The page host: the main window has a menu panel and a content panel; every wizard step is a page
// (a TFormHook) made on demand, embedded into one of them and deleted when it closes. The main
// window and the pages talk only through the three interfaces below, found by dynamic_cast.

// Implemented by the main window.
class iMainInterface {
public:
    virtual ~iMainInterface() = default;
    // Queues the update of the content group's caption and of the file-drop acceptance.
    virtual void RefreshHost() = 0;
    virtual QWidget* GetMenuPanel() = 0;
    virtual QWidget* GetContentPanel() = 0;
};

// Implemented by every page.
class iCWInterface {
public:
    virtual ~iCWInterface() = default;
    // True while the page runs a function that must not be interrupted.
    virtual bool isFunctionCW() = 0;
    virtual void RefreshCW() = 0;
    virtual QString GetCaptionCW() = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // The page's widget: the receiver of notifications queued to the page.
    virtual QWidget* GetHandleCW() = 0;
    // The page's own close query (true: may close).
    virtual bool CloseQuery() = 0;
    // The close query when the program quits; a page whose question names what closes asks
    // about the program here.
    virtual bool QuitQuery() { return CloseQuery(); }
};

// Implemented by pages that accept dropped files and directories.
class iCWDragDropInterface {
public:
    virtual ~iCWDragDropInterface() = default;
    virtual void DropFile(const QString& path) = 0;
    // Called once after all paths of one drop.
    virtual void DropFinished() = 0;
};

// A page with the usual answers; pages override what differs.
class TCWPage : public TFormHook, public iCWInterface {
    Q_OBJECT
public:
    explicit TCWPage(QWidget* parent = nullptr);
    bool isFunctionCW() override { return false; }
    void RefreshCW() override {}
    QString GetCaptionCW() override { return windowTitle(); }
    bool GetEnabled() override { return isEnabled(); }
    void SetEnabled(bool enabled) override { setEnabled(enabled); }
    QWidget* GetHandleCW() override { return this; }
    bool CloseQuery() override { return true; }
};

// A page class: its Qt class (for "is of class" tests and the class name) and how to make one.
struct TPageClass {
    const QMetaObject* metaObject = nullptr;
    std::function<QWidget*(QWidget* owner)> create;
    QString Name() const { return QString::fromLatin1(metaObject->className()); }
};

template <class TPage> TPageClass PageClass() {
    return {&TPage::staticMetaObject, [](QWidget* owner) -> QWidget* { return new TPage(owner); }};
}

// The program's main window; registering one starts a new application lifetime (tests make
// several in turn). The window unregisters itself when it is destroyed.
void RegisterMainForm(QWidget* mainForm);
void UnregisterMainForm(QWidget* mainForm);
QWidget* MainForm();

// Ends the application like closing it would, but without the close query. Before the event loop
// runs, main() sees ApplicationTerminated() and does not start it.
void TerminateApplication();
bool ApplicationTerminated();
// Every page-host operation is a no-op while this is true.
bool ApplicationShuttingDown();

// Embedding: a page of the class already in the panel stays; every other page is asked its
// CloseQuery (a refusal stops everything) and closed; then a new page is made and fills the panel.
// A failure to create the page throws std::runtime_error "CreateCW() <class> <error>". Returns the
// panel's page afterwards (nullptr when refused or shutting down).
QWidget* ShowMenuPage(const TPageClass& pageClass);
QWidget* ShowContentPage(const TPageClass& pageClass);
template <class TPage> TPage* ShowMenuPage() {
    return qobject_cast<TPage*>(ShowMenuPage(PageClass<TPage>()));
}
template <class TPage> TPage* ShowContentPage() {
    return qobject_cast<TPage*>(ShowContentPage(PageClass<TPage>()));
}
// How asking the content page to close ended.
enum class TPageCloseResult {
    Closed,  // the page allowed it and is closed (also when there was no page)
    Refused, // the page's close query refused; the page, its work and its data stay as they were
    Busy     // the page allowed it but still runs a function it cannot stop: it stays
};
// What a close ends: the content page alone, or the whole program.
enum class TCloseFor { Page, Program };
// Every way of closing the content page that has not asked the page yet goes through here (the
// close image, the wizard's steps, "Neu beginnen", the exit): asks the page's close query (its
// quit query for the program's end) exactly once and closes the page when it allows.
TPageCloseResult QueryCloseContentPage(TCloseFor why = TCloseFor::Page);
// Closes the content page without asking: for a page whose own button has asked its close query
// already, and for the program's end.
void CloseContentPage();

// The wizard's step pages live in folders above the page host; the menu page and the main window
// find them by class name ("TDI_Verzeichniswahl") once the program has registered them.
void RegisterPageClass(const TPageClass& pageClass);
const TPageClass* FindPageClass(const QString& className);
// Shows the registered page of that class name; nullptr when none is registered or it is refused.
QWidget* ShowContentPage(const QString& className);
// Whether the content page is of the registered class of that name.
bool ContentPageIs(const QString& className);

iCWInterface* GetMenuPage();
// With a class filter only a page of that class (or a class derived from it).
iCWInterface* GetContentPage(const QMetaObject* classFilter = nullptr);
template <class TPage> TPage* GetContentPageOf() {
    return dynamic_cast<TPage*>(GetContentPage(&TPage::staticMetaObject));
}
iCWDragDropInterface* GetContentDropTarget();

// RefreshHost, then RefreshCW of the menu page and of the content page.
void RefreshAllPages();
// SetEnabled(true) on the menu page and on the content page.
void EnableAllPages();

// Hands the paths of one drop, in order, to the content page when it is a drop target, then calls
// DropFinished once. Returns false when there is no drop target.
bool DeliverDroppedFiles(const QStringList& paths);

// Values per page class ("TDI_Execute" + "_" + "Finished" -> "1"), process-wide.
void SetPageValue(const QString& pageClass, const QString& key, const QString& value);
QString GetPageValue(const QString& pageClass, const QString& key);
void ClearPageValues();
