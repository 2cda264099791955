/*
 * Builds and runs the program's main window: a fixed-width menu panel beside a content panel, a
 * menu bar and application-wide shortcuts. The content panel's group box title and close button
 * follow the current content page. Construction registers the window, builds the layouts and then
 * the menus, and FormCreate checks the start paths and loads the configuration. A 100 ms
 * single-shot timer then shows the menu page and hands command-line paths on as if they were
 * dropped. Closing goes through the content page's close query, then saves the configuration and
 * calls the optional hooks of MainformHooks, each of which is checked for being set before it is
 * called. Language, debug and scaling choices are stored at once but only take effect at the next
 * start.
 */
#include "mainunit.h"

#include "DI_Menue_Unit.h"
#include "DI_Startseite_Unit.h"
#include "application_unit.h"
#include "changehistory_unit.h"
#include "debug_unit.h"
#include "duplicates_window_unit.h"
#include "feedback_register_unit.h"
#include "formplacement_unit.h"
#include "help_unit.h"
#include "inifile_unit.h"
#include "konfig_Unit.h"
#include "language_unit.h"
#include "log_unit.h"
#include "memoryinfo_unit.h"
#include "messagebox_unit.h"
#include "organise_window_unit.h"
#include "productinfo_unit.h"
#include "qtbridge_unit.h"
#include "result_unit.h"
#include "shellpictures_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 620;
constexpr int kMenuPanelWidth = 235;
constexpr int kCloseImageSize = 16;
// left and top of a window without a stored place
constexpr int kDefaultPlace = 100;
// the section "FORM_" + this name holds the main window's placement
const std::string kPlacementName = "Mainform";

// ShowMessage takes std::string, so Qt texts pass through here.
std::string Text(const QString& text) {
    return text.toStdString();
}

// The screens as the placement store sees them: index = position in Qt's screen list.
RMonitorSet CurrentMonitors() {
    RMonitorSet monitors;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        // availableGeometry leaves out the areas the desktop reserves for itself, such as panels.
        const QRect area = screen->availableGeometry();
        monitors.Monitors.push_back(
            {{area.x(), area.y(), area.width(), area.height()},
             static_cast<int32_t>(std::lround(screen->logicalDotsPerInch()))});
    }
    // indexOf gives -1 when the primary screen is not in the list; std::max turns that into 0, the
    // first screen.
    monitors.PrimaryIndex = static_cast<int32_t>(
        std::max<qsizetype>(0, screens.indexOf(QGuiApplication::primaryScreen())));
    return monitors;
}

// Only local files count. A drop made up of nothing but remote URLs gives an empty list, and the
// drag and drop handlers then take nothing.
QStringList DroppedPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime)
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}
} // namespace

// A function-local static shared by every caller. Each member is tested before it is called, so
// any of them may stay unset.
RMainformHooks& MainformHooks() {
    static RMainformHooks hooks;
    return hooks;
}

// Joins userid, UCOUNT and the days since INSTDATUM: e.g. userid "abc", UCOUNT 3, DayNumber() 500
// and INSTDATUM 480 give "abc_U3_D20".
std::string UserTag() {
    return userid + "_U" + std::to_string(UCOUNT) + "_D" + std::to_string(DayNumber() - INSTDATUM);
}

// The order matters: CreateMenu sets the menu bar on the layout that CreateLayout made, and
// FormCreate comes last because it uses the menu actions and Starttimer.
TMainform::TMainform(const QStringList& arguments, QWidget* parent)
    : TFormHook(parent, Qt::Window) {
    setObjectName("Mainform");
    RegisterMainForm(this);
    CreateLayout();
    CreateMenu();
    FormCreate(arguments);
}

// Removes the exception handler, whose callback captures this, so no error report reaches a
// destroyed window; the refresh hook set in FormCreate is cleared as well.
TMainform::~TMainform() {
    if (TApplication* application = Application())
        application->SetExceptionHandler(nullptr);
    SetRefreshAllPagesHook(nullptr);
    UnregisterMainForm(this);
}

void TMainform::CreateLayout() {
    // This is the form's own layout; CreateMenu reaches it through layout() to add the menu bar.
    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    auto* panels = new QHBoxLayout();
    formLayout->addLayout(panels, 1);

    pnlMenu = new QWidget(this);
    pnlMenu->setObjectName("pnlMenu");
    pnlMenu->setFixedWidth(kMenuPanelWidth);
    auto* menuLayout = new QVBoxLayout(pnlMenu);
    grpMenu = new QGroupBox(tr("Funktionsassistent"), pnlMenu);
    grpMenu->setObjectName("grpMenu");
    menuLayout->addWidget(grpMenu);
    pnlMenuContent = new QWidget(grpMenu);
    pnlMenuContent->setObjectName("pnlMenuContent");
    auto* menuGroupLayout = new QVBoxLayout(grpMenu);
    menuGroupLayout->addWidget(pnlMenuContent);
    panels->addWidget(pnlMenu);

    pnlMain = new QWidget(this);
    pnlMain->setObjectName("pnlMain");
    auto* mainLayout = new QVBoxLayout(pnlMain);
    // A single space also serves as the title when no page is open; OnRefreshHostNotification uses
    // the same fallback.
    grpMain = new QGroupBox(QStringLiteral(" "), pnlMain);
    grpMain->setObjectName("grpMain");
    mainLayout->addWidget(grpMain);
    pnlMainContent = new QWidget(grpMain);
    pnlMainContent->setObjectName("pnlMainContent");
    auto* mainGroupLayout = new QVBoxLayout(grpMain);
    mainGroupLayout->addWidget(pnlMainContent);
    panels->addWidget(pnlMain, 1);

    // Each content panel gets a vertical layout without margins or spacing, so whatever is added
    // to it fills the panel edge to edge.
    for (QWidget* panel : {pnlMenuContent, pnlMainContent}) {
        auto* pageLayout = new QVBoxLayout(panel);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->setSpacing(0);
    }

    // The close button is a child of grpMain but sits in no layout. PlaceCloseImage positions it
    // by hand at the top right, and the event filter on grpMain places it again on every resize.
    imgClose = new QToolButton(grpMain);
    imgClose->setObjectName("imgClose");
    imgClose->setAutoRaise(true);
    imgClose->setFixedSize(kCloseImageSize, kCloseImageSize);
    imgClose->setIconSize(QSize(kCloseImageSize, kCloseImageSize));
    imgClose->setIcon(ShellIcon("close"));
    imgClose->setToolTip(tr("Schließen"));
    // asks the page like every other way of closing it: one click must not throw away a run
    connect(imgClose, &QToolButton::clicked, this, [] { QueryCloseContentPage(); });
    grpMain->installEventFilter(this);
    PlaceCloseImage();

    Starttimer = new QTimer(this);
    Starttimer->setObjectName("Starttimer");
    // As a 100 ms single shot, StarttimerTimer runs once from the event loop, after construction
    // has finished, rather than inside the constructor.
    Starttimer->setInterval(100);
    Starttimer->setSingleShot(true);
    connect(Starttimer, &QTimer::timeout, this, &TMainform::StarttimerTimer);
}

void TMainform::CreateMenu() {
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName("MainMenu");
    layout()->setMenuBar(MainMenu);

    auto addEntry = [this](QMenu* menu, const char* objectName, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(objectName);
        return action;
    };

    QMenu* programMenu = MainMenu->addMenu(tr("Programm"));
    mnuLogAnzeigen = addEntry(programMenu, "mnuLogAnzeigen", tr("Log anzeigen"));
    mnuAenderungsverlauf = addEntry(programMenu, "mnuAenderungsverlauf", tr("Änderungsverlauf…"));
    mnuAenderungsverlauf->setEnabled(false); // until the program hands over its journal
    mnuDoppelteTitel = addEntry(programMenu, "mnuDoppelteTitel", tr("Doppelte Titel finden…"));
    mnuDateienOrdnen = addEntry(programMenu, "mnuDateienOrdnen", tr("Dateien ordnen…"));
    mnuBeenden = addEntry(programMenu, "mnuBeenden", tr("Beenden"));
    connect(mnuLogAnzeigen, &QAction::triggered, this, &TMainform::ShowLogWindow);
    connect(mnuAenderungsverlauf, &QAction::triggered, this, &TMainform::ShowChangeHistory);
    connect(mnuDoppelteTitel, &QAction::triggered, this, &TMainform::ShowDuplicates);
    connect(mnuDateienOrdnen, &QAction::triggered, this, &TMainform::ShowOrganise);
    // close() goes through closeEvent, so Beenden is asked through the same close query as the
    // window's own close button.
    connect(mnuBeenden, &QAction::triggered, this, &QWidget::close);

    QMenu* configMenu = MainMenu->addMenu(tr("Konfiguration"));
    mnuDpiScaling =
        addEntry(configMenu, "mnuDpiScaling", tr("Anpassung an hochauflösende Bildschirme"));
    // Checkable entries pass their new state to the connected slot as the checked argument.
    mnuDpiScaling->setCheckable(true);
    mnuEinstellungen = addEntry(configMenu, "mnuEinstellungen", tr("Einstellungen"));
    mnuProgrammdebug = addEntry(configMenu, "mnuProgrammdebug", tr("Programmdebug"));
    mnuProgrammdebug->setCheckable(true);
    mnuKonfigZuruecksetzen =
        addEntry(configMenu, "mnuKonfigZuruecksetzen", tr("Programmkonfiguration zurücksetzen"));
    mnuProgrammverzeichnisse = addEntry(configMenu, "mnuProgrammverzeichnisse",
                                        tr("Informationen zu den Programmverzeichnissen"));
    connect(mnuDpiScaling, &QAction::triggered, this, &TMainform::SwitchDpiScaling);
    connect(mnuEinstellungen, &QAction::triggered, this, &TMainform::ShowSettings);
    connect(mnuProgrammdebug, &QAction::triggered, this, &TMainform::SwitchProgramDebug);
    connect(mnuKonfigZuruecksetzen, &QAction::triggered, this,
            &TMainform::ResetProgramConfiguration);
    connect(mnuProgrammverzeichnisse, &QAction::triggered, this,
            &TMainform::ShowProgramDirectories);

    QMenu* languageMenu = MainMenu->addMenu(tr("Sprache"));
    mnuSpracheDeutsch = addEntry(languageMenu, "mnuSpracheDeutsch", tr("Deutsch"));
    mnuSpracheEnglisch = addEntry(languageMenu, "mnuSpracheEnglisch", tr("Englisch"));
    mnuSprachcodeEingeben =
        addEntry(languageMenu, "mnuSprachcodeEingeben", tr("Sprachcode eingeben"));
    mnuSpracheZuruecksetzen = addEntry(languageMenu, "mnuSpracheZuruecksetzen", tr("Zurücksetzen"));
    // Codes are stored in upper case; ProgramLanguage lowers them when it reads them.
    connect(mnuSpracheDeutsch, &QAction::triggered, this, [this] { SetLanguage("DE"); });
    connect(mnuSpracheEnglisch, &QAction::triggered, this, [this] { SetLanguage("EN"); });
    connect(mnuSprachcodeEingeben, &QAction::triggered, this, &TMainform::EnterLanguageCode);
    connect(mnuSpracheZuruecksetzen, &QAction::triggered, this, &TMainform::ResetLanguage);

    QMenu* helpMenu = MainMenu->addMenu(tr("Hilfe"));
    mnuProgrammdokumentation =
        addEntry(helpMenu, "mnuProgrammdokumentation", tr("Programmdokumentation"));
    mnuBenutzerinformationen =
        addEntry(helpMenu, "mnuBenutzerinformationen", tr("Benutzerinformationen"));
    mnuProgramminformationen =
        addEntry(helpMenu, "mnuProgramminformationen", tr("Programminformationen"));
    connect(mnuProgrammdokumentation, &QAction::triggered, this, &TMainform::ShowHelp);
    connect(mnuBenutzerinformationen, &QAction::triggered, this, &TMainform::ShowUserInformation);
    connect(mnuProgramminformationen, &QAction::triggered, this,
            &TMainform::ShowProductInformation);

    // keyboard actions of the window
    auto addKey = [this](const char* objectName, const QKeySequence& keys) {
        auto* action = new QAction(this);
        action->setObjectName(objectName);
        action->setShortcut(keys);
        // ApplicationShortcut makes the keys work while another window of the program has focus,
        // not only the main window.
        action->setShortcutContext(Qt::ApplicationShortcut);
        addAction(action);
        return action;
    };
    actHelp = addKey("actHelp", QKeySequence(Qt::Key_F1));
    actMemoryInfo = addKey("actMemoryInfo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    actTestMode = addKey("actTestMode", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    actLocalMode = addKey("actLocalMode", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    connect(actHelp, &QAction::triggered, this, &TMainform::ShowHelp);
    connect(actMemoryInfo, &QAction::triggered, this, &TMainform::ShowMemoryInformation);
    connect(actTestMode, &QAction::triggered, this, &TMainform::SwitchTestMode);
    connect(actLocalMode, &QAction::triggered, this, &TMainform::SwitchLocalMode);
}

// Error texts reported to the application are routed from here to AppException.
void TMainform::FormCreate(const QStringList& arguments) {
    if (TApplication* application = Application())
        application->SetExceptionHandler(
            [this](const std::string& errorText) { AppException(errorText); });
    SetRefreshAllPagesHook([] { RefreshAllPages(); });
    RMainformHooks& hooks = MainformHooks();

    InitProgramVersion();
    if (hooks.SetWebReferer)
        hooks.SetWebReferer(ProductName, ProgramVersion);
    setWindowTitle(QString::fromStdString(ProductName + " - v" + ProgramVersion));
    if (hooks.CreateRunFileList)
        hooks.CreateRunFileList();

    std::vector<std::string> commandLine;
    // Every argument goes to ApplyCommandLineOptions. Those that name an existing file or
    // directory are also kept, as absolute paths, for OpenStartPaths, so an argument can count
    // both ways.
    for (const QString& argument : arguments) {
        commandLine.push_back(argument.toStdString());
        if (QFileInfo::exists(argument))
            startPaths.append(QFileInfo(argument).absoluteFilePath());
    }
    TResult affinityRefused;
    ApplyCommandLineOptions(commandLine, affinityRefused);
    ShowResult(affinityRefused);

    // The subdirectories are only created when the start paths pass the check. Either failure is
    // shown and ends the program before the configuration is loaded or Starttimer is started.
    TResult problem = CheckStartPaths();
    if (problem.Empty())
        problem = CreateDataSubdirectories();
    if (!problem.Empty()) {
        ShowResult(problem);
        TerminateApplication();
        return;
    }
    if (hooks.InitMediaFileTypes)
        hooks.InitMediaFileTypes();

    // The default size is also the minimum size. RestorePlacement only enlarges a stored size to
    // it: a stored 900×700 becomes 1000×700.
    resize(kDefaultWidth, kDefaultHeight);
    setMinimumSize(kDefaultWidth, kDefaultHeight);
    // The values read here include debugstart and DPIscaling, which the next lines use.
    LoadConfiguration();
    TFormHook::SetFormScaleable(DPIscaling);
    if (debugstart) {
        TResult problem;
        Debug_Init(DebugHeaderText(), startpfad_write, problem);
        ShowResult(problem);
    }

    update();
    // FormCreate ends here; the rest of start-up runs in StarttimerTimer.
    Starttimer->start();
}

void TMainform::LoadConfiguration() {
    const std::string iniPath = ConfigurationFilePath();
    LoadConfigurationValues(iniPath);
    mnuProgrammdebug->setChecked(debugstart);
    mnuDpiScaling->setChecked(DPIscaling);

    RestorePlacement(TIniFile(iniPath));

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        // The check uses the screen's full size, not its available area. For example, 1024×576
        // warns because its height is below 590.
        if (size.width() < 790 || size.height() < 590)
            ShowMessage(
                TMsgKind::Warning, TMsgButtons::Ok,
                Text(tr("Die Bildschirmauflösung unterschreitet die Breite von 800 und/oder "
                        "die Höhe von 600! In diesem Modus können nicht alle Formulare "
                        "richtig dargestellt werden!")));
    }
}

void TMainform::RestorePlacement(const TIniFile& ini) {
    RFormRestoreRequest request;
    request.DefaultWidth = kDefaultWidth;
    request.DefaultHeight = kDefaultHeight;
    request.Scaled = TFormHook::GetFormScaleable();
    request.FormDpi = logicalDpiX();
    request.CurrentBounds = {x(), y(), width(), height()};
    const RFormRestoreResult placement =
        RestoreFormPlacement(ini, kPlacementName, request, CurrentMonitors());
    // A maximised window takes neither the stored size nor the stored place.
    if (placement.Maximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    resize(QSize(placement.Bounds.Width, placement.Bounds.Height).expandedTo(minimumSize()));
    // A screen that is gone (a monitor unplugged, another desktop) must not take the window with
    // it: a stored place that no screen shows any part of is forgotten.
    RRect place = placement.Bounds;
    const std::string section = "FORM_" + kPlacementName;
    // The stored rectangle pairs the raw LEFT and TOP values with the size just applied. The check
    // only runs when both keys exist, so a first start without a stored place keeps
    // placement.Bounds.
    const QRect stored(ini.ReadInteger(section, "LEFT", 0), ini.ReadInteger(section, "TOP", 0),
                       width(), height());
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (ini.ValueExists(section, "LEFT") && ini.ValueExists(section, "TOP") &&
        std::none_of(screens.begin(), screens.end(), [&](QScreen* screen) {
            return screen->availableGeometry().intersects(stored);
        })) {
        // The fallback place is (100, 100) at the current size, clamped onto the primary screen.
        const RMonitorSet monitors = CurrentMonitors();
        place = ClampToMonitor({kDefaultPlace, kDefaultPlace, width(), height()}, monitors,
                               monitors.PrimaryIndex);
    }
    move(place.Left, place.Top);
}

bool TMainform::SaveConfiguration() {
    const std::string iniPath = ConfigurationFilePath();
    bool saved = SaveConfigurationValues(iniPath);

    RFormPlacement placement;
    placement.WindowState = isMaximized()   ? wsMaximizedValue
                            : isMinimized() ? wsMinimizedValue
                                            : wsNormalValue;
    placement.Monitor =
        static_cast<int32_t>(std::max<qsizetype>(0, QGuiApplication::screens().indexOf(screen())));
    QRect bounds = geometry();
    // For a maximised or minimised window the normal geometry is stored, so the next start
    // restores the size the window had before. Otherwise the client-area rectangle gets the
    // frame's top-left from pos().
    if (placement.WindowState != wsNormalValue && normalGeometry().isValid())
        bounds = normalGeometry();
    else
        bounds.moveTopLeft(pos()); // the frame's position, as move() takes it when restoring
    placement.Bounds = {bounds.x(), bounds.y(), bounds.width(), bounds.height()};
    placement.Dpi = logicalDpiX();
    placement.Scaled = TFormHook::GetFormScaleable();
    TIniFile ini(iniPath);
    ini.HoldSaves();
    SaveFormPlacement(ini, kPlacementName, placement);
    // Flush comes first in the expression, so the placement is written even when
    // SaveConfigurationValues failed. The result is true only when both succeed.
    return ini.Flush() && saved;
}

void TMainform::SaveChangedSettings() {
    if (!SaveConfiguration())
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok,
                    Text(tr("Die Einstellungen konnten nicht gespeichert werden:") + "\n" +
                         QString::fromStdString(ConfigurationFilePath())));
}

void TMainform::StarttimerTimer() {
    Starttimer->stop();
    // The menu page has to be shown before OpenStartPaths, which looks it up through GetMenuPage.
    ShowMenuPage<TDI_Menue>();
    Speicherfreigabe(true, "Anwendungsstart");
    EnableAllPages();
    OpenStartPaths();
}

void TMainform::OpenStartPaths() {
    // std::exchange empties startPaths, so a second call finds nothing to open.
    const QStringList paths = std::exchange(startPaths, {});
    if (paths.isEmpty())
        return;
    // the directory step takes them as it takes a drop
    if (auto* menu = dynamic_cast<TDI_Menue*>(GetMenuPage()))
        menu->OpenStep(1);
    DeliverDroppedFiles(paths);
}

bool TMainform::FormCloseQuery() {
    Debug_Log("Formclose Query");
    // Busy tells the user why the program stays open. Refused returns silently, because the page
    // has already answered. Only Closed goes on to end the program's work.
    switch (QueryCloseContentPage(TCloseFor::Program)) {
    case TPageCloseResult::Busy:
        Inform(tr("Derzeit ist eine Programmfunktion aktiv, brechen Sie diese ab und "
                  "schließen Sie dann das Programm!") +
               "\n\r");
        return false;
    case TPageCloseResult::Refused:
        return false;
    case TPageCloseResult::Closed:
        break;
    }
    Debug_Log("Formclose Query (zugelassen)");
    EndProgramWork();
    return true;
}

void TMainform::EndProgramWork() {
    // The configuration is saved before the hooks close the scanner and release the table. Worker
    // threads are ended last.
    SaveConfiguration();
    const RMainformHooks& hooks = MainformHooks();
    if (hooks.CloseDirectoryScanner)
        hooks.CloseDirectoryScanner();
    if (hooks.ReleaseComparisonTable)
        hooks.ReleaseComparisonTable();
    Speicherfreigabe(true, "Aufräumfunktionenmenü geschlossen");
    if (hooks.EndWorkerThreads)
        hooks.EndWorkerThreads();
}

void TMainform::CloseOnSystemRequest() {
    // The flag keeps this from running twice, and setting it before close() makes closeEvent skip
    // FormCloseQuery.
    if (closeAllowed)
        return;
    Debug_Log("Formclose (Systemanforderung)");
    // Nobody may be there to answer a question: what the pages hold ends with the program (the
    // run page stops its run when it goes).
    CloseContentPage();
    EndProgramWork();
    closeAllowed = true;
    close();
}

void TMainform::closeEvent(QCloseEvent* event) {
    if (!closeAllowed) {
        if (!FormCloseQuery()) {
            event->ignore();
            return;
        }
        // Once a close has been allowed, closeAllowed stays true, so a repeated close event is not
        // asked again.
        closeAllowed = true;
    }
    event->accept();
    // closing the main window ends the program, whatever other windows are open
    TerminateApplication();
}

void TMainform::AppException(const std::string& errorText) {
    // Any failure while logging is swallowed so that the message below still appears; sending the
    // report is guarded the same way.
    try {
        Debug_Log("Exception Report: " + errorText);
    } catch (...) {
    }
    const TMsgAnswer answer = ShowMessage(
        TMsgKind::Warning, TMsgButtons::YesNo,
        Text(tr("Es ist folgendes Problem aufgetreten:")) + "\n\r" + errorText + "\n\r\n\r\n\r" +
            Text(tr("Wollen Sie das Problem zur allgemeinen Programmverbesserung an die "
                    "Entwicklung schicken?")));
    Inform(
        tr("Bitte überprüfen Sie bei Problemen immer, ob eine neuere Programmversion vorliegt."));
    // The hint about newer versions is shown whatever the answer; only Yes sends a report.
    if (answer != TMsgAnswer::Yes)
        return;

    // The report holds the error text and the debug dump, then the object names of the visible
    // top-level windows, each followed by " / ", then the content page's name and the focused
    // control with its class. The parts are separated by "\n\r".
    std::string report = "Exception: " + errorText + "\n\r\n\r" + debug_dump() + "\n\r\n\r";
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            report += window->objectName().toStdString() + " / ";
    report += "\n\r";
    if (iCWInterface* content = GetContentPage())
        report += "Aktiver Content: " + content->GetHandleCW()->objectName().toStdString();
    report += "\n\r";
    if (QWidget* focused = QApplication::focusWidget())
        report += "Aktive Control: " + focused->objectName().toStdString() + " [" +
                  focused->metaObject()->className() + "]";
    report += "\n\r";
    try {
        SendProgramFeedbackMail("ExceptionReport", report);
    } catch (...) {
    }
}

void TMainform::RefreshHost() {
    // handled after the current event, so pages may refresh the host while they change
    QMetaObject::invokeMethod(
        this, [this] { OnRefreshHostNotification(); }, Qt::QueuedConnection);
}

void TMainform::OnRefreshHostNotification() {
    // Because the notification is queued, it can arrive while the program is shutting down; it is
    // dropped then.
    if (ApplicationShuttingDown())
        return;
    iCWInterface* content = GetContentPage();
    grpMain->setTitle(content ? content->GetCaptionCW() : QStringLiteral(" "));
    // Drops are only accepted while the content page offers a drop target.
    setAcceptDrops(GetContentDropTarget() != nullptr);
    PlaceCloseImage();
}

void TMainform::dragEnterEvent(QDragEnterEvent* event) {
    // Entering needs a drop target and at least one local file. Moving only checks the target,
    // since the paths were checked on entering.
    if (GetContentDropTarget() && !DroppedPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainform::dragMoveEvent(QDragMoveEvent* event) {
    if (GetContentDropTarget())
        event->acceptProposedAction();
}

void TMainform::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedPaths(event->mimeData());
    // The drop only counts as taken when DeliverDroppedFiles reports success.
    if (!paths.isEmpty() && DeliverDroppedFiles(paths))
        event->acceptProposedAction();
}

bool TMainform::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grpMain && event->type() == QEvent::Resize)
        PlaceCloseImage();
    return TFormHook::eventFilter(watched, event);
}

void TMainform::PlaceCloseImage() {
    // The button sits 4 px from grpMain's right edge: a width of 765 gives x = 745. raise keeps it
    // above grpMain's other children.
    imgClose->move(grpMain->width() - kCloseImageSize - 4, 0);
    imgClose->raise();
}

void TMainform::SetChangeJournal(TChangeJournal* journal) {
    fJournal = journal;
    // Without a journal, the change history entry is disabled.
    mnuAenderungsverlauf->setEnabled(journal != nullptr);
}

void TMainform::ShowChangeHistory() {
    if (!fJournal)
        return;
    // The window is made on first use from the journal of that moment; later calls reload it, so
    // it shows the current records.
    if (!frmChangeHistory)
        frmChangeHistory = new TfrmChangeHistory(*fJournal, this);
    else
        frmChangeHistory->Reload();
    frmChangeHistory->show();
    frmChangeHistory->raise();
    frmChangeHistory->activateWindow();
}

void TMainform::ShowDuplicates() {
    // Made once, with the journal and store as they are then; later calls only show it again.
    if (!frmDuplicates)
        frmDuplicates = new TfrmDuplicates(fJournal, fStore, this);
    frmDuplicates->show();
    frmDuplicates->raise();
    frmDuplicates->activateWindow();
}

void TMainform::ShowOrganise() {
    if (!frmOrganise)
        frmOrganise = new TfrmOrganise(fJournal, this);
    frmOrganise->show();
    frmOrganise->raise();
    frmOrganise->activateWindow();
}

void TMainform::ShowLogWindow() {
    TfrmLog* log = frmLog();
    // A window made here registers itself in its constructor, so frmLog finds it next time.
    if (!log)
        log = new TfrmLog(this);
    log->ShowLog();
}

void TMainform::SwitchDpiScaling(bool checked) {
    // The setting is stored at once but only applies after a restart.
    DPIscaling = checked;
    SaveChangedSettings();
    Inform(tr("Die Änderung der Skalierung der Oberfläche wird erst nach dem Neustart der Software "
              "aktiv"));
}

void TMainform::ShowSettings() {
    if (!frmKonfig)
        frmKonfig = new TfrmKonfig(this);
    // When anzeigen returns false, nothing is saved and the journal is left as it is.
    if (!frmKonfig->anzeigen())
        return;
    SaveChangedSettings();
    // a shorter age takes effect at once
    if (fJournal)
        RemoveOldJournalRecords(this, *fJournal);
}

void TMainform::SwitchProgramDebug(bool checked) {
    debugstart = checked;
    const QString restartNote =
        tr("Damit diese Änderung gültig wird, müssen Sie die Software neu starten!");
    // Unchecking is saved without asking. Checking asks first; on No, both the flag and the check
    // mark go back to off and nothing is saved.
    if (!checked) {
        SaveChangedSettings();
        Inform(tr("Sie haben den Debugmodus deaktiviert.") + "\n\r" + restartNote);
        return;
    }
    const TMsgAnswer answer = ShowMessage(
        TMsgKind::Confirmation, TMsgButtons::YesNo,
        Text(tr("Diese Funktion sollte nur in Absprache mit dem technischen Support aktiviert "
                "werden!") +
             "\n\r" + tr("Funktion aktivieren?")));
    if (answer == TMsgAnswer::Yes) {
        SaveChangedSettings();
        Inform(tr("Achtung: Debugmodus aktiv!") + "\n\r" + restartNote);
        return;
    }
    debugstart = false;
    mnuProgrammdebug->setChecked(false);
}

void TMainform::ResetProgramConfiguration() {
    Debug_Log("Std.Konfig wiederherstellen");
    TResult told;
    // Only a completed reset ends the program; a declined or failed one leaves it running.
    const TResetResult reset = ResetConfiguration(AskResult, told);
    ShowResult(told);
    if (reset == TResetResult::Done)
        TerminateApplication(); // without the close query: the old settings must not come back
}

void TMainform::ShowProgramDirectories() {
    Inform(tr("Das Programm wurde aus folgendem Pfad gestartet:") + "\n\r" +
           QString::fromStdString(startpfad_read) + "\n\r\n\r" +
           tr("Daten werden derzeit in folgendem Verzeichnis abgelegt:") + "\n\r" +
           QString::fromStdString(startpfad_write) + "\n\r\n\r" +
           tr("(Datenpfad wahlweise $XDG_DATA_HOME/Verocantine, ohne XDG_DATA_HOME "
              "~/.local/share/Verocantine, oder /var/lib/Verocantine)") +
           "\n\r");
}

void TMainform::ShowUserInformation() {
    Inform(tr("Ihre UserID lautet:") + "\n\r" + QString::fromStdString(UserTag()) + "\n\r" +
           tr("(diese sollten Sie ggf. bei Anfragen an den technischen Support angeben)") + "\n\r");
}

void TMainform::SetLanguage(const QString& code) {
    QString error;
    // On failure the message names the override file and the error text that WriteLanguageOverride
    // gave.
    if (!WriteLanguageOverride(code, &error)) {
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok,
                    Text(tr("Die Spracheinstellung konnte nicht gespeichert werden:") + "\n\r" +
                         LanguageOverrideFile() + "\n\r" + error));
        return;
    }
    Inform(tr("Sprache %1 wurde eingestellt, bitte starten Sie die Anwendung neu, damit die "
              "Änderung wirksam wird")
               .arg(code));
}

void TMainform::EnterLanguageCode() {
    QString code = ReadLanguageOverride();
    // The field is prefilled with the stored code. Cancel changes nothing. The input is trimmed
    // and upper-cased, so " pt_br " is stored as "PT_BR". An empty input is stored as an empty
    // code, which ProgramLanguage rejects, so the locale decides.
    if (UiDialogs().InputText(this, tr("Sprachcode eingeben"),
                              tr("Bitte Sprachcode eingeben (zweistellig):"), code))
        SetLanguage(code.trimmed().toUpper());
}

void TMainform::ResetLanguage() {
    QString error;
    // Removing an entry that does not exist succeeds without writing the file.
    if (!RemoveLanguageOverride(&error)) {
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok,
                    Text(tr("Die Spracheinstellung konnte nicht gespeichert werden:") + "\n\r" +
                         LanguageOverrideFile() + "\n\r" + error));
        return;
    }
    Inform(tr("Die Spracheinstellung wurde zurückgesetzt, bitte starten Sie die Anwendung neu, "
              "damit die Änderung wirksam wird"));
}

void TMainform::ShowHelp() {
    ShowProgramHelp();
}

void TMainform::ShowProductInformation() {
    // The dialog lives on the stack and is destroyed when ShowModal returns.
    TfrmProductInfo productInfo(this);
    productInfo.ShowModal();
}

void TMainform::ShowMemoryInformation() {
    if (!frmMemoryInfo)
        frmMemoryInfo = new TfrmMemoryInfo(this);
    frmMemoryInfo->show();
    frmMemoryInfo->raise();
    frmMemoryInfo->activateWindow();
}

void TMainform::SwitchTestMode() {
    TWebAPI::SetTestMode();
    // the next start page asks the service again, in the new mode
    if (GetContentPageOf<TDI_Startseite>())
        CloseContentPage();
    RefreshAllPages();
    Inform(tr("Der Testmodus wurde aktiviert"));
}

void TMainform::SwitchLocalMode() {
    TWebAPI::SetLocalMode();
    // Same as the test mode: the start page is closed so that its replacement asks in the local
    // mode.
    if (GetContentPageOf<TDI_Startseite>())
        CloseContentPage();
    RefreshAllPages();
    Inform(tr("Der lokale Modus wurde aktiviert"));
}
