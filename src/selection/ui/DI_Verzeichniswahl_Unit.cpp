/*
 * Runs the wizard step where the user builds the file list for a run: by choosing directories that
 * DirectoryScanner reads in the background, by choosing files, by dropping files and directories,
 * or by repeating the previous run's directory choice. The chosen directories live in
 * SelectedDirectories, with a leading "!" for a scan with sub-directories and kManualSelection for
 * files added by hand; the files live in the first column of ar_Dateien. AddDirectory is the one
 * way into a scan: it records the entry, starts the scan, hands each found file to AppendRunFile
 * and then calls its continuation, which is how several directories get chained. A reset bumps
 * resetGeneration so that a scan still running discards its files. After each change the page
 * rebuilds its list, its file count and its decoder hint.
 */
#include "DI_Verzeichniswahl_Unit.h"

#include "Subdirectory_unit.h"
#include "ar_dateien_Unit.h"
#include "backgroundjob_unit.h"
#include "dateiwahl_simple_unit.h"
#include "debug_unit.h"
#include "filetype_unit.h"
#include "mainunit.h"
#include "mediaformat_unit.h"
#include "messagebox_unit.h"
#include "pathdisplay_unit.h"
#include "qtbridge_unit.h"
#include "textutil_unit.h"
#include "verocantine_glob_unit.h"
#include "verzeichniswahl_simple_unit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace {
// The entry of the selected directories that stands for files added by hand or by dropping. It is
// stored in the configuration file, so only the list shows it translated.
const std::string kManualSelection = "[manuelle Dateiauswahl]";
// The key under which btnfertigClick records that this page was finished.
const QString kPageClass = QStringLiteral("TDI_Verzeichniswahl");

// The folder of the last manual file choice, for this run of the program.
QString lastManualFolder;
// Counts the resets, so a scan that was running during one drops its results.
unsigned resetGeneration = 0;

// Shown whenever an action needs the scanner while it is still reading; nothing is queued, so the
// user has to repeat the action.
void AskToWaitForTheScan() {
    ShowMessage(TMsgKind::Information, TMsgButtons::Ok,
                QCoreApplication::translate(
                    "TDI_Verzeichniswahl",
                    "Bitte warten Sie, bis der Verzeichnisscan abgeschlossen ist, bevor Sie "
                    "fortfahren.")
                    .toStdString());
}

// A cell also counts as empty when it holds only spaces or control characters.
bool IsBlank(const std::string& text) {
    return TrimSpaceAndControls(text).empty();
}

// The path of an entry of the directory lists: without the leading "!" that marks a scan with
// sub-directories.
std::string EntryPath(const std::string& entry) {
    // Example: "  ! /music/ " gives "/music/": it is trimmed, the "!" is dropped, and it is
    // trimmed again.
    std::string path = TrimSpaceAndControls(entry);
    if (!path.empty() && path.front() == '!')
        path = TrimSpaceAndControls(std::string_view(path).substr(1));
    return path;
}

// "/music/" and "/music" are the same directory, whether it came from the chooser or a drop.
std::string WithoutTrailingDelimiter(std::string path) {
    // Example: "/music//" becomes "/music"; the size guard keeps the root "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool SelectionHolds(const std::string& path) {
    // Both sides are normalised, so "!/music/" in the selection matches a new "/music": a
    // directory counts as added whether or not its sub-directories were read.
    const std::string wanted = WithoutTrailingDelimiter(path);
    return std::any_of(SelectedDirectories.begin(), SelectedDirectories.end(),
                       [&wanted](const std::string& entry) {
                           return WithoutTrailingDelimiter(EntryPath(entry)) == wanted;
                       });
}

// Appending to the file list: a row is added unless the last one is still empty (as it is in the
// emptied list).
void AppendRunFile(const std::string& path) {
    TdynGrid& files = ar_Dateien();
    int32_t rows = files.rowcount();
    // Example: the emptied list with one blank row gets the path in row 0; a list of 3 filled rows
    // grows to 4 and the path goes to row 3.
    if (rows == 0 || !IsBlank(files.getcellRaw(0, rows - 1))) {
        files.setrowcount(rows + 1);
        ++rows;
    }
    files.setcell(0, rows - 1, path);
}

bool RunFilesHold(const std::string& path) {
    TdynGrid& files = ar_Dateien();
    for (int32_t row = 0; row < files.rowcount(); ++row)
        if (files.getcellRaw(0, row) == path)
            return true;
    return false;
}

void ResetDirectorySelectionOfTheWizard() {
    // Clears the shared selection first, then redraws the page only if it exists.
    VerzeichniswahlZuruecksetzen();
    if (auto* page = GetContentPageOf<TDI_Verzeichniswahl>()) {
        page->FormatHint();
        page->ShowSelection();
    }
}
} // namespace

void AddDirectory(const QString& path, bool withSubdirectories, bool allFileTypes,
                  std::function<void()> then) {
    // Every early return still runs the continuation, so a chain of adds (AddDirectoriesInTurn,
    // the drop queue) goes on after a refused one.
    const auto finish = [&then] {
        if (then)
            then();
    };
    TSubdirectoryWindow& scanner = DirectoryScanner();
    if (scanner.Busy()) {
        AskToWaitForTheScan();
        finish();
        return;
    }
    const std::string directory = PathFromDisplay(path);
    // A path that is already selected, with or without sub-directories, is refused before anything
    // changes.
    if (SelectionHolds(directory)) {
        Warn(QCoreApplication::translate("TDI_Verzeichniswahl",
                                         "Dieser Pfad wurde schon hinzugefügt!"));
        finish();
        return;
    }
    // The entry is recorded when the scan starts, not when it ends.
    SelectedDirectories.push_back(withSubdirectories ? "!" + directory : directory);
    // Remembered so the callback can tell whether a reset happened while the scanner was reading.
    const unsigned generation = resetGeneration;
    // An empty filter makes the scanner take every file; otherwise it takes only the audio, video
    // and image extensions.
    const std::string filter =
        allFileTypes ? std::string() : ExtListAudio + ExtListVideo + ExtListImage;
    Debug_Log("Dateien u. Unterverzeichnisse einlesen");
    // The callback runs when the scan ends. Because then is moved into it, finish must not be
    // called after this point.
    scanner.StartLeseverzeichnis(
        directory, filter, withSubdirectories, false, Debug_Active(),
        [generation, then = std::move(then)](const std::exception_ptr& failure) {
            TSubdirectoryWindow& scanner = DirectoryScanner();
            // On failure the selection entry stays, but no files are copied.
            if (failure) {
                Warn(QCoreApplication::translate(
                         "TDI_Verzeichniswahl", "Fehler beim Erfassen der Dateien/Verzeichnisse:") +
                     "\n\r" + QString::fromStdString(BackgroundJobErrorText(failure)));
            } else if (generation == resetGeneration) {
                Debug_Log("Dateien u. Unterverzeichnisse kopieren [1]");
                // Only rows with text are appended, because the scanner's emptied list holds one
                // blank row.
                TdynGrid& found = scanner.sd_dateien();
                for (int32_t row = 0; row < found.rowcount(); ++row)
                    if (const std::string& file = found.getcellRaw(0, row); !IsBlank(file))
                        AppendRunFile(file);
            }
            Debug_Log("Dateien u. Unterverzeichnisse einlesen abschließen");
            // Frees the scanner's lists in all three cases: files copied, files dropped after a
            // reset, or scan failed.
            scanner.clear();
            if (then)
                then();
        });
}

void AddDirectoriesInTurn(std::vector<RDirectoryToAdd> directories, std::function<void()> then) {
    // This is the only place where the chain calls the final continuation.
    if (directories.empty()) {
        if (then)
            then();
        return;
    }
    // Taken off the front so the directories are added in their given order, each scan starting
    // only from the previous one's callback.
    const RDirectoryToAdd next = directories.front();
    directories.erase(directories.begin());
    AddDirectory(next.path, next.withSubdirectories, next.allFileTypes,
                 [directories = std::move(directories), then = std::move(then)]() mutable {
                     AddDirectoriesInTurn(std::move(directories), std::move(then));
                 });
}

void MarkManualSelection() {
    // Added only once, however many manual or dropped additions follow.
    if (std::find(SelectedDirectories.begin(), SelectedDirectories.end(), kManualSelection) ==
        SelectedDirectories.end())
        SelectedDirectories.push_back(kManualSelection);
}

void VerzeichniswahlZuruecksetzen() {
    // Bumped before the scanner is closed, so a scan callback that runs from here on finds a
    // changed count and drops its files.
    ++resetGeneration;
    if (DirectoryScannerBusy())
        CloseDirectoryScanner();
    ForgetChosenDirectory();
    // SavedDirectories is left as it is, so the previous run's choice can still be repeated.
    ar_Dateien().clearlikestringgrid();
    SelectedDirectories.clear();
}

void RegisterSelectionStep() {
    RMainformHooks& hooks = MainformHooks();
    // Lets the main form reset this step and close the scanner without knowing this page.
    hooks.ResetDirectorySelection = ResetDirectorySelectionOfTheWizard;
    hooks.CloseDirectoryScanner = CloseDirectoryScanner;
}

TDI_Verzeichniswahl::TDI_Verzeichniswahl(QWidget* parent) : TCWPage(parent) {
    setObjectName("DI_Verzeichniswahl");
    setWindowTitle(tr("Verzeichniswahl"));
    Debug_Log("TDI_Verzeichniswahl.FormCreate()");
    CreateControls();
    // Hidden until FormatHint finds a file that needs the external decoder.
    lblFormatInformation->hide();
    FormatHint();
    ShowSelection();
    RefreshAllPages();
}

TDI_Verzeichniswahl::~TDI_Verzeichniswahl() {
    RefreshAllPages();
}

void TDI_Verzeichniswahl::CreateControls() {
    setMinimumSize(600, 430);

    lblverzgewaehlt = new QLabel(tr("Folgende Verzeichnisse sind ausgewählt:"), this);
    lblverzgewaehlt->setObjectName("lblverzgewaehlt");
    LB_verzgewaehlt = new QListWidget(this);
    LB_verzgewaehlt->setObjectName("LB_verzgewaehlt");
    LB_verzgewaehlt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LB_verzgewaehlt->setTextElideMode(Qt::ElideMiddle);
    // The viewport's resizes go to eventFilter, which shortens the paths to the new width.
    LB_verzgewaehlt->viewport()->installEventFilter(this);
    lblverzgewaehlt->setBuddy(LB_verzgewaehlt);
    Dateicountlabel = new QLabel(this);
    Dateicountlabel->setObjectName("Dateicountlabel");

    btnVerz = new QPushButton(tr("Verzeichnis hinzufügen"), this);
    btnVerz->setObjectName("btnVerz");
    btnVerz->setToolTip(tr("Hinzufügen eines Verzeichnisses zum Durchsuchen"));
    cbmitUnterverz = new QRadioButton(tr("mit Unterverzeichnissen lesen"), this);
    cbmitUnterverz->setObjectName("cbmitUnterverz");
    // Defaults: read sub-directories, and read only registered file types.
    cbmitUnterverz->setChecked(true);
    cbohneunterverz = new QRadioButton(tr("nur Dateien in gewähltem Verz."), this);
    cbohneunterverz->setObjectName("cbohneunterverz");
    // The group keeps exactly one of the two reading modes checked.
    auto* subdirectoryChoice = new QButtonGroup(this);
    subdirectoryChoice->addButton(cbmitUnterverz);
    subdirectoryChoice->addButton(cbohneunterverz);
    cbnurregistrierteDateitypen = new QCheckBox(tr("nur registrierte Dateitypen lesen"), this);
    cbnurregistrierteDateitypen->setObjectName("cbnurregistrierteDateitypen");
    cbnurregistrierteDateitypen->setChecked(true);

    btnDateien = new QPushButton(tr("Dateiauswahl hinzufügen"), this);
    btnDateien->setObjectName("btnDateien");
    btnletztezusammenstellung = new QPushButton(tr("Zusammenstellung wiederholen"), this);
    btnletztezusammenstellung->setObjectName("btnletztezusammenstellung");
    btnzusammenstellungneustarten = new QPushButton(tr("Neu beginnen"), this);
    btnzusammenstellungneustarten->setObjectName("btnzusammenstellungneustarten");
    btnfertig = new QPushButton(tr("Weiter"), this);
    btnfertig->setObjectName("btnfertig");

    lblFormatInformation =
        new QLabel(tr("Sie haben verschiedene Medienformate ausgewählt, konfigurieren Sie den "
                      "externen Decoder, um diese sicher alle verarbeiten zu können."),
                   this);
    lblFormatInformation->setObjectName("lblFormatInformation");
    lblFormatInformation->setWordWrap(true);
    lblFormatInformation->setFrameShape(QFrame::StyledPanel);
    lblFormatInformation->setMargin(6);

    connect(btnVerz, &QPushButton::clicked, this, &TDI_Verzeichniswahl::btnVerzClick);
    connect(btnDateien, &QPushButton::clicked, this, &TDI_Verzeichniswahl::btnDateienClick);
    connect(btnletztezusammenstellung, &QPushButton::clicked, this,
            &TDI_Verzeichniswahl::btnletztezusammenstellungClick);
    connect(btnzusammenstellungneustarten, &QPushButton::clicked, this,
            &TDI_Verzeichniswahl::btnzusammenstellungneustartenClick);
    connect(btnfertig, &QPushButton::clicked, this, &TDI_Verzeichniswahl::btnfertigClick);

    // left: the selection; right: the ways to add to it, one group each
    auto* selection = new QVBoxLayout();
    selection->addWidget(lblverzgewaehlt);
    selection->addWidget(LB_verzgewaehlt, 1);
    selection->addWidget(Dateicountlabel);

    // Builds a box with its widgets stacked; an empty title gives a box without a heading.
    auto group = [this](const QString& title, std::initializer_list<QWidget*> widgets) {
        auto* box = new QGroupBox(title, this);
        auto* layout = new QVBoxLayout(box);
        for (QWidget* widget : widgets)
            layout->addWidget(widget);
        return box;
    };
    auto* actions = new QVBoxLayout();
    actions->addWidget(
        group({}, {btnVerz, cbmitUnterverz, cbohneunterverz, cbnurregistrierteDateitypen}));
    actions->addWidget(group(tr("Hinzufügen einer Dateiauswahl"), {btnDateien}));
    actions->addWidget(group(tr("Verzeichnisauswahl der letzten Programmausführung"),
                             {btnletztezusammenstellung}));
    actions->addWidget(
        group(tr("Auswahl löschen / neu beginnen"), {btnzusammenstellungneustarten}));
    actions->addStretch(1);
    actions->addWidget(btnfertig);

    auto* columns = new QHBoxLayout();
    columns->addLayout(selection, 1);
    columns->addLayout(actions);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addWidget(lblFormatInformation);

    // Keyboard focus moves down the right column from top to bottom, then goes to the list.
    setTabOrder(btnVerz, cbmitUnterverz);
    setTabOrder(cbmitUnterverz, cbohneunterverz);
    setTabOrder(cbohneunterverz, cbnurregistrierteDateitypen);
    setTabOrder(cbnurregistrierteDateitypen, btnDateien);
    setTabOrder(btnDateien, btnletztezusammenstellung);
    setTabOrder(btnletztezusammenstellung, btnzusammenstellungneustarten);
    setTabOrder(btnzusammenstellungneustarten, btnfertig);
    setTabOrder(btnfertig, LB_verzgewaehlt);
}

bool TDI_Verzeichniswahl::CloseQuery() {
    // Leaving the page is refused while a scan runs, because its callback still writes into the
    // shared file list.
    if (!DirectoryScannerActive())
        return true;
    AskToWaitForTheScan();
    return false;
}

void TDI_Verzeichniswahl::AfterChange() {
    FormatHint();
    ShowSelection();
    RefreshAllPages();
}

void TDI_Verzeichniswahl::btnVerzClick() {
    // A click during a scan is ignored without any message, unlike the other add actions.
    if (DirectoryScannerActive())
        return;
    Debug_Log("Aufräumfunktionen-Verzeichniswahl");
    // self becomes null if the page is destroyed during the chooser or the background scan.
    QPointer<TDI_Verzeichniswahl> self(this);
    QString folder;
    if (!ChooseDirectory(folder, this)) {
        if (self)
            AfterChange();
        return;
    }
    // The checkbox means registered types only, so its negation asks for all types.
    AddDirectory(folder, cbmitUnterverz->isChecked(), !cbnurregistrierteDateitypen->isChecked(),
                 [self] {
                     if (self)
                         self->AfterChange();
                 });
}

void TDI_Verzeichniswahl::btnDateienClick() {
    // A remembered folder that no longer exists is forgotten rather than handed to the dialog.
    if (!lastManualFolder.isEmpty() && !QFileInfo(lastManualFolder).isDir())
        lastManualFolder.clear();
    QPointer<TDI_Verzeichniswahl> self(this);
    QString folder;
    QStringList names;
    bool chosen = false;
    {
        // The dialog lives in its own block, so it is destroyed before the list is changed.
        Tdateiwahl_simple dialog(window());
        chosen = dialog.anzeigen(lastManualFolder, true, folder, names, this);
    }
    if (chosen) {
        lastManualFolder = folder;
        // Blank names are skipped; every other name is joined to the chosen folder and appended to
        // the file list.
        for (const QString& name : names)
            if (const QString trimmed = name.trimmed(); !trimmed.isEmpty())
                AppendRunFile(PathFromDisplay(folder + trimmed));
        MarkManualSelection();
    }
    if (self)
        AfterChange();
}

void TDI_Verzeichniswahl::btnletztezusammenstellungClick() {
    // With nothing saved from the previous run, the current selection is kept.
    if (SavedDirectories.empty()) {
        Warn(tr("Es wurde keine gespeicherte Zusammenstellung gefunden!"));
        return;
    }
    if (DirectoryScanner().Busy()) {
        AskToWaitForTheScan();
        return;
    }
    QPointer<TDI_Verzeichniswahl> self(this);
    // Read from a copy. The file list and the selection are emptied here without a reset, so
    // resetGeneration keeps its value.
    const std::vector<std::string> saved = SavedDirectories;
    ar_Dateien().clearlikestringgrid();
    SelectedDirectories.clear();
    std::vector<RDirectoryToAdd> directories;
    for (const std::string& entry : saved) {
        // The manual marker is skipped: only directories are restored, not files added by hand.
        if (IsBlank(entry) || TrimSpaceAndControls(entry) == kManualSelection)
            continue;
        std::string path = TrimSpaceAndControls(entry);
        // The path is not empty here, because blank entries were skipped.
        const bool withSubdirectories = path.front() == '!';
        path = EntryPath(path);
        if (path.empty())
            continue;
        // The trailing "/" makes no difference to SelectionHolds, which strips it again.
        if (path.back() != '/')
            path += '/';
        // Only directories that still exist are scanned, each with its stored sub-directory choice
        // and registered file types only.
        if (QFileInfo(PathToDisplay(path)).isDir())
            directories.push_back({PathToDisplay(path), withSubdirectories, false});
    }
    AddDirectoriesInTurn(std::move(directories), [self] {
        if (self)
            self->AfterChange();
    });
}

void TDI_Verzeichniswahl::btnzusammenstellungneustartenClick() {
    VerzeichniswahlZuruecksetzen();
    AfterChange();
}

void TDI_Verzeichniswahl::btnfertigClick() {
    // Recorded before the confirmation below, so it stays set even when the user then stays on the
    // page.
    SetPageValue(kPageClass, QStringLiteral("Finished"), QStringLiteral("1"));
    // The count is the number of listed selection entries, not of files.
    if (LB_verzgewaehlt->count() == 0 &&
        ShowMessage(
            TMsgKind::Confirmation, TMsgButtons::YesNo,
            tr("Es wurden keine Verzeichnisse gewählt, trotzdem schließen?").toStdString()) !=
            TMsgAnswer::Yes)
        return;
    // The manual marker is saved too; the next restore sees it and skips it.
    SavedDirectories = SelectedDirectories;
    // the selection is what the next start offers: kept now, not only at a clean exit
    if (auto* mainform = qobject_cast<TMainform*>(MainForm()))
        mainform->SaveChangedSettings();
    // asks this page's close query, then replaces it
    ShowContentPage(QStringLiteral("TDI_Cacheupdate"));
}

void TDI_Verzeichniswahl::AddDroppedPath(const QString& path) {
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // A file is appended unless the exact same byte path is already listed; the manual marker is
    // set later by DropFinished, not here.
    if (info.isFile()) {
        // file names differ by case on this system: only the same name is the same file
        const std::string file = PathFromDisplay(path);
        if (!RunFilesHold(file))
            AppendRunFile(file);
    } else if (info.isDir()) {
        // scanned one after the other, each in the background
        fDroppedDirectories.push_back({path, cbmitUnterverz->isChecked(), false});
        // A scan already working through the queue will reach this entry itself.
        if (!fScanningDrops)
            ScanNextDroppedDirectory();
        return;
    }
    FormatHint();
}

void TDI_Verzeichniswahl::ScanNextDroppedDirectory() {
    // When the queue is empty, the deferred DropFinished runs, and exchange clears its flag so it
    // cannot run twice.
    if (fDroppedDirectories.empty()) {
        fScanningDrops = false;
        if (std::exchange(fDropFinishPending, false))
            DropFinished();
        return;
    }
    fScanningDrops = true;
    const RDirectoryToAdd next = fDroppedDirectories.front();
    // Removed before the scan starts, so paths dropped during it are queued behind.
    fDroppedDirectories.erase(fDroppedDirectories.begin());
    QPointer<TDI_Verzeichniswahl> self(this);
    AddDirectory(next.path, next.withSubdirectories, next.allFileTypes, [self] {
        // A destroyed page ends the chain, and its queued directories go with it.
        if (!self)
            return;
        self->FormatHint();
        self->ScanNextDroppedDirectory();
    });
}

void TDI_Verzeichniswahl::DropFinished() {
    // after the drop's last directory is in the list
    if (fScanningDrops) {
        fDropFinishPending = true;
        return;
    }
    MarkManualSelection();
    ShowSelection();
    RefreshAllPages();
}

void TDI_Verzeichniswahl::FormatHint() {
    bool needsDecoder = false;
    // When the external decoder is in use, the hint never shows.
    if (!ExtDecoderVerwenden) {
        TdynGrid& files = ar_Dateien();
        // Stops at the first audio or video file whose format must go through the external
        // decoder.
        for (int32_t row = 0; row < files.rowcount() && !needsDecoder; ++row) {
            const std::string& file = files.getcellRaw(0, row);
            const RMediaFormat& format = MediaFormatOf(file);
            needsDecoder =
                (format.audio || format.video) && format.decode == RDecodeRoute::external;
        }
    }
    lblFormatInformation->setVisible(needsDecoder);
}

void TDI_Verzeichniswahl::ShowSelection() {
    TdynGrid& files = ar_Dateien();
    // When the first cell has text, every row counts as a file, so 3 rows show "=> 3 Datei(n)"; an
    // empty first cell means the list was emptied.
    if (files.rowcount() > 0 && !files.getcellRaw(0, 0).empty())
        Dateicountlabel->setText(QStringLiteral("=> ") + QString::number(files.rowcount()) +
                                 QLatin1Char(' ') + tr("Datei(n)"));
    else
        Dateicountlabel->setText(QStringLiteral("=> ") + tr("keine Dateien gewählt"));

    LB_verzgewaehlt->clear();
    const QFontMetrics metrics = LB_verzgewaehlt->fontMetrics();
    // the item's own padding is left free
    const int width = std::max(0, LB_verzgewaehlt->viewport()->width() - 8);
    for (const std::string& entry : SelectedDirectories) {
        const std::string path = EntryPath(entry);
        if (path.empty())
            continue;
        // The marker is stored in German and translated only for display; every other path is
        // shown in display form, and whole in the tooltip.
        const QString full =
            entry == kManualSelection ? tr("[manuelle Dateiauswahl]") : PathToDisplay(path);
        auto* item = new QListWidgetItem(ShortenPath(full, metrics, width), LB_verzgewaehlt);
        item->setToolTip(full);
    }
    // Repeating is possible only when a previous run left a saved choice.
    btnletztezusammenstellung->setEnabled(!SavedDirectories.empty());
    update();
}

void TDI_Verzeichniswahl::showEvent(QShowEvent* event) {
    TCWPage::showEvent(event);
    // Rebuilt on show, since the viewport width and the shared lists may have changed while the
    // page was hidden.
    ShowSelection();
}

bool TDI_Verzeichniswahl::eventFilter(QObject* watched, QEvent* event) {
    // the paths are shortened to the list's width whenever it changes
    if (watched == LB_verzgewaehlt->viewport() && event->type() == QEvent::Resize)
        ShowSelection();
    // The event is passed on, so the list still resizes as usual.
    return TCWPage::eventFilter(watched, event);
}
