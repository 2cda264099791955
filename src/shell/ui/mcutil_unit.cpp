/*
 * Holds the page host's process-wide state: the registered main window, the end flag, the page
 * values and the registered page classes. Each host operation first gets the window through
 * Host(), which gives nullptr once shutdown starts, so the operation does nothing. A panel's page
 * is its first child widget. Embedding asks the other pages to close, makes the new page through
 * its TPageClass factory and adds it to the panel's layout. Closing takes a page out of the panel
 * at once and deletes it later.
 */
#include "mcutil_unit.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {
// A QPointer becomes null by itself when the window is destroyed, so Host() never returns a
// dangling window, even without UnregisterMainForm.
QPointer<QWidget> registeredMainForm;
bool terminateRequested = false;

struct RPageValue {
    QString name; // page class + "_" + key
    QString value;
};
// A plain list searched from the start; names that differ only in case share one entry.
std::vector<RPageValue> pageValues;
std::vector<TPageClass> registeredPageClasses;

// The result is nullptr during shutdown, with no window registered, or when the registered widget
// does not implement iMainInterface.
iMainInterface* Host() {
    if (ApplicationShuttingDown())
        return nullptr;
    return dynamic_cast<iMainInterface*>(registeredMainForm.data());
}

// The panel's page: its first child widget, when that is a form.
TFormHook* PanelPage(QWidget* panel) {
    if (!panel)
        return nullptr;
    // The panel's layout is also a child of the panel, but it is no QWidget and is skipped. Only
    // the first widget child is looked at.
    for (QObject* child : panel->children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            return qobject_cast<TFormHook*>(widget);
    return nullptr;
}

bool PageMayClose(QWidget* page, TCloseFor why = TCloseFor::Page) {
    auto* cw = dynamic_cast<iCWInterface*>(page);
    // A page without iCWInterface has nothing to ask, so it may close.
    return !cw || (why == TCloseFor::Program ? cw->QuitQuery() : cw->CloseQuery());
}

// Pages free themselves on close. The page leaves the panel at once so that it no longer counts
// as the panel's page; it is deleted later because the close may come from inside the page.
void ClosePage(QWidget* page) {
    page->hide();
    // The layout still holds an item for the page; removing it stops the layout from placing a
    // widget that is about to be deleted.
    if (QWidget* panel = page->parentWidget(); panel && panel->layout())
        panel->layout()->removeWidget(page);
    page->setParent(nullptr);
    page->deleteLater();
}

QWidget* CreatePage(const TPageClass& pageClass, QWidget* panel) {
    QWidget* created = nullptr;
    // An exception from the factory is thrown again, with the class name added in front of its
    // text.
    try {
        created = pageClass.create(panel);
    } catch (const std::exception& error) {
        throw std::runtime_error("CreateCW() " + pageClass.Name().toStdString() + " " +
                                 error.what());
    }
    // Covers a null result as well; the wrong object is deleted so that nothing is left in the
    // panel.
    if (!qobject_cast<TFormHook*>(created)) {
        delete created;
        throw std::runtime_error("CreateCW() " + pageClass.Name().toStdString());
    }
    return created;
}

QWidget* EmbedPage(const TPageClass& pageClass, QWidget* panel) {
    if (!panel)
        return nullptr;
    // Works on a copy, because ClosePage changes the panel's children while the loop runs.
    const QObjectList children = panel->children();
    for (QObject* child : children) {
        auto* form = qobject_cast<TFormHook*>(child);
        if (!form)
            continue;
        // A page of the wanted class, or of a class derived from it, is returned as it is.
        // Example: the panel holds A and B is asked for; A's CloseQuery gives true, A is closed
        // and a new B is made.
        if (form->metaObject()->inherits(pageClass.metaObject))
            return form;
        // On a refusal, pages closed earlier in this loop stay closed.
        if (!PageMayClose(form))
            return nullptr;
        ClosePage(form);
    }
    QWidget* page = CreatePage(pageClass, panel);
    // The page becomes a plain child control rather than a window of its own. Changing the flags
    // hides it, so show() further down is needed.
    page->setWindowFlags(Qt::Widget);
    page->setWindowState(Qt::WindowNoState);
    page->setParent(panel);
    // The layout is made once, with no margins or spacing, so that the page fills the whole panel.
    if (!panel->layout()) {
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // Gives the page the panel's size before the layout first runs.
    page->setGeometry(0, 0, panel->width(), panel->height());
    panel->layout()->addWidget(page);
    page->show();
    return page;
}

QString PageValueName(const QString& pageClass, const QString& key) {
    return pageClass + QLatin1Char('_') + key;
}

std::vector<RPageValue>::iterator FindPageValue(const QString& name) {
    // found like a name=value list: by name, without regard to case
    for (auto it = pageValues.begin(); it != pageValues.end(); ++it)
        if (it->name.compare(name, Qt::CaseInsensitive) == 0)
            return it;
    return pageValues.end();
}
} // namespace

TCWPage::TCWPage(QWidget* parent) : TFormHook(parent) {}

void RegisterMainForm(QWidget* mainForm) {
    registeredMainForm = mainForm;
    terminateRequested = false;
}

void UnregisterMainForm(QWidget* mainForm) {
    if (registeredMainForm == mainForm)
        registeredMainForm = nullptr;
}

QWidget* MainForm() {
    return registeredMainForm.data();
}

void TerminateApplication() {
    // The flag is set first, so ApplicationShuttingDown() turns true at once and host operations
    // stop even before the loop has ended.
    terminateRequested = true;
    // Only a running loop is told to end: Qt would make every loop started later end at once,
    // and before the main loop runs, main() asks ApplicationTerminated() instead.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

bool ApplicationTerminated() {
    return terminateRequested;
}

bool ApplicationShuttingDown() {
    // Also true when there is no application object or Qt is already closing down.
    return terminateRequested || !QCoreApplication::instance() || QCoreApplication::closingDown();
}

QWidget* ShowMenuPage(const TPageClass& pageClass) {
    iMainInterface* host = Host();
    if (!host)
        return nullptr;
    return EmbedPage(pageClass, host->GetMenuPanel());
}

namespace {

// Keyboard users go on where they asked to go: a page shown gets the focus (its first control in
// tab order) unless a control of its own has it already, so that Enter and Tab act on the page
// and not on nothing.
void FocusPage(QWidget* page) {
    QWidget* focused = page->window()->focusWidget();
    if (focused && (focused == page || page->isAncestorOf(focused)))
        return;
    // Follows the focus chain from the page until it comes back to it. The first descendant that
    // takes Tab focus, is enabled and is visible within the page gets the focus; when there is
    // none, focus stays where it was.
    for (QWidget* next = page->nextInFocusChain(); next && next != page;
         next = next->nextInFocusChain()) {
        if (page->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) && next->isEnabled() &&
            next->isVisibleTo(page)) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

} // namespace

QWidget* ShowContentPage(const TPageClass& pageClass) {
    iMainInterface* host = Host();
    if (!host)
        return nullptr;
    QWidget* page = EmbedPage(pageClass, host->GetContentPanel());
    // Runs even when the embedding was refused, because pages closed before the refusal may have
    // left the panel changed.
    host->RefreshHost();
    if (page)
        FocusPage(page);
    return page;
}

TPageCloseResult QueryCloseContentPage(TCloseFor why) {
    iMainInterface* host = Host();
    if (!host)
        return TPageCloseResult::Closed;
    TFormHook* page = PanelPage(host->GetContentPanel());
    if (!page)
        return TPageCloseResult::Closed;
    // Watches the page, since the close query may delete it.
    QPointer<TFormHook> asked(page);
    if (!PageMayClose(page, why))
        return TPageCloseResult::Refused;
    // The query's boxes run events: the page may have gone meanwhile.
    if (!asked || PanelPage(host->GetContentPanel()) != page)
        return TPageCloseResult::Closed;
    // The page stays in the panel and the host is not refreshed.
    if (auto* cw = dynamic_cast<iCWInterface*>(page); cw && cw->isFunctionCW())
        return TPageCloseResult::Busy;
    ClosePage(page);
    host->RefreshHost();
    return TPageCloseResult::Closed;
}

void CloseContentPage() {
    iMainInterface* host = Host();
    if (!host)
        return;
    // Nothing is asked; the host is refreshed even when the panel had no page.
    if (TFormHook* page = PanelPage(host->GetContentPanel()))
        ClosePage(page);
    host->RefreshHost();
}

void RegisterPageClass(const TPageClass& pageClass) {
    // A class registered again by the same name replaces the old entry. Names are compared here
    // with regard to case.
    for (TPageClass& known : registeredPageClasses)
        if (known.Name() == pageClass.Name()) {
            known = pageClass;
            return;
        }
    registeredPageClasses.push_back(pageClass);
}

const TPageClass* FindPageClass(const QString& className) {
    // The pointer returned points into the vector, so adding a new class later may make it
    // invalid; use it before the next registration.
    for (const TPageClass& known : registeredPageClasses)
        if (known.Name() == className)
            return &known;
    return nullptr;
}

QWidget* ShowContentPage(const QString& className) {
    const TPageClass* pageClass = FindPageClass(className);
    return pageClass ? ShowContentPage(*pageClass) : nullptr;
}

bool ContentPageIs(const QString& className) {
    const TPageClass* pageClass = FindPageClass(className);
    // True also when the content page is of a class derived from the registered one.
    return pageClass && GetContentPage(pageClass->metaObject) != nullptr;
}

iCWInterface* GetMenuPage() {
    iMainInterface* host = Host();
    if (!host)
        return nullptr;
    return dynamic_cast<iCWInterface*>(PanelPage(host->GetMenuPanel()));
}

iCWInterface* GetContentPage(const QMetaObject* classFilter) {
    iMainInterface* host = Host();
    if (!host)
        return nullptr;
    TFormHook* page = PanelPage(host->GetContentPanel());
    if (!page || (classFilter && !page->metaObject()->inherits(classFilter)))
        return nullptr;
    return dynamic_cast<iCWInterface*>(page);
}

iCWDragDropInterface* GetContentDropTarget() {
    iMainInterface* host = Host();
    if (!host)
        return nullptr;
    return dynamic_cast<iCWDragDropInterface*>(PanelPage(host->GetContentPanel()));
}

void RefreshAllPages() {
    iMainInterface* host = Host();
    if (!host)
        return;
    host->RefreshHost();
    if (iCWInterface* menu = GetMenuPage())
        menu->RefreshCW();
    if (iCWInterface* content = GetContentPage())
        content->RefreshCW();
}

void EnableAllPages() {
    if (!Host())
        return;
    if (iCWInterface* menu = GetMenuPage())
        menu->SetEnabled(true);
    if (iCWInterface* content = GetContentPage())
        content->SetEnabled(true);
}

bool DeliverDroppedFiles(const QStringList& paths) {
    // Without a target the paths are dropped and DropFinished is not called. An empty list still
    // leads to one DropFinished call.
    iCWDragDropInterface* target = GetContentDropTarget();
    if (!target)
        return false;
    for (const QString& path : paths)
        target->DropFile(path);
    target->DropFinished();
    return true;
}

void SetPageValue(const QString& pageClass, const QString& key, const QString& value) {
    const QString name = PageValueName(pageClass, key);
    // Example: after ("TDI_Execute","Finished","1"), setting ("TDI_Execute","finished","0")
    // overwrites that same entry.
    if (auto it = FindPageValue(name); it != pageValues.end())
        it->value = value;
    else
        pageValues.push_back({name, value});
}

QString GetPageValue(const QString& pageClass, const QString& key) {
    auto it = FindPageValue(PageValueName(pageClass, key));
    // A key that was never set gives a null QString.
    return it == pageValues.end() ? QString() : it->value;
}

void ClearPageValues() {
    // Only the values are cleared; the registered page classes and the main window stay.
    pageValues.clear();
}
