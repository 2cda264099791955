#include "DI_Execute_Unit.h"

#include "ar_dateien_Unit.h"
#include "ar_work_Unit.h"
#include "debug_unit.h"
#include "log_unit.h"
#include "messagebox_unit.h"
#include "webapi_unit.h"
#include "wizard_session_unit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kWorkListUpdateMs = 100;

enum TWorkListColumn { colName, colOwn, colCommunity, colMatch, colCount };

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Numbers of 0 or less are "none", as on the wire.
QString NumberText(int32_t value) {
    return value > 0 ? QString::number(value) : QString();
}

// One entry: the file, then one row per field, own value beside the community value; the values
// that differ are bold, and the title row carries the title recognition.
QTreeWidgetItem* WorkListItem(const Tar_work_item& entry) {
    auto* file = new QTreeWidgetItem({Text(entry.Filename)});
    file->setToolTip(colName, Text(entry.Filename));
    const auto addField = [file](const QString& label, const QString& own,
                                 const QString& community) {
        auto* row = new QTreeWidgetItem(file, {label, own, community});
        if (own != community) {
            QFont bold = row->font(colCommunity);
            bold.setBold(true);
            row->setFont(colOwn, bold);
            row->setFont(colCommunity, bold);
        }
        return row;
    };
    if (TWebAPI::GetTestMode()) {
        addField(QStringLiteral("FGUID"), QString(), Text(entry.FGUID));
        addField(QStringLiteral("TGUID"), QString(), Text(entry.TGUID));
    }
    const TWebAPI_Tag& own = entry.Local;
    const TWebAPI_Tag& community = entry.Remote;
    QTreeWidgetItem* title =
        addField(TDI_Execute::tr("Titel"), Text(own.Title), Text(community.Title));
    title->setText(colMatch, QStringLiteral("%1 %").arg(entry.Match));
    title->setTextAlignment(colMatch, Qt::AlignRight | Qt::AlignVCenter);
    addField(TDI_Execute::tr("Künstler"), Text(own.Artist), Text(community.Artist));
    addField(TDI_Execute::tr("Album"), Text(own.Album), Text(community.Album));
    addField(TDI_Execute::tr("TrackNr"), NumberText(own.Track), NumberText(community.Track));
    addField(TDI_Execute::tr("Jahr"), NumberText(own.Year), NumberText(community.Year));
    addField(TDI_Execute::tr("Genre"), Text(own.Genre), Text(community.Genre));
    addField(TDI_Execute::tr("BPM"), NumberText(own.BPM), NumberText(community.BPM));
    addField(TDI_Execute::tr("SynPos"), NumberText(own.SynPos), NumberText(community.SynPos));
    return file;
}

} // namespace

TDI_Execute::TDI_Execute(QWidget* parent) : TCWPage(parent) {
    Debug_Log("TDI_Execute.FormCreate()");
    setObjectName("DI_Execute");
    setWindowTitle(tr("Abgleich läuft, abweichende Metadaten werden angezeigt"));
    setMinimumSize(600, 300);

    // Until the comparison grid with its row actions exists, its place shows the work list
    // read-only.
    gridFiles = new QTreeWidget(this);
    gridFiles->setObjectName("gridFiles");
    gridFiles->setColumnCount(colCount);
    gridFiles->setHeaderLabels(
        {tr("Datei / Feld"), tr("Dein Wert"), tr("Community Wert"), tr("Titelerkennung")});
    gridFiles->setUniformRowHeights(true);
    gridFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridFiles->setAlternatingRowColors(true);
    // The field labels are short (the file rows span all columns); the values share the width.
    QHeaderView* header = gridFiles->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(colOwn, QHeaderView::Stretch);
    header->setSectionResizeMode(colCommunity, QHeaderView::Stretch);
    gridFiles->setColumnWidth(colName, 140);
    gridFiles->setColumnWidth(colMatch,
                              header->fontMetrics().horizontalAdvance(tr("Titelerkennung")) + 24);

    ProgressBar_fortschritt = new QProgressBar(this);
    ProgressBar_fortschritt->setObjectName("ProgressBar_fortschritt");
    ProgressBar_fortschritt->setTextVisible(false);
    ProgressBar_fortschritt->setRange(0, 1);
    ProgressBar_fortschritt->setValue(0);
    ProgressBarAutoCommit = new QProgressBar(this);
    ProgressBarAutoCommit->setObjectName("ProgressBarAutoCommit");
    ProgressBarAutoCommit->setTextVisible(false);
    ProgressBarAutoCommit->setFixedHeight(6);
    ProgressBarAutoCommit->hide();

    Label_verarbeitet = new QLabel(tr("Verarbeitet:"), this);
    Label_verarbeitet->setObjectName("Label_verarbeitet");
    lblVerarbeitet = new QLabel(this);
    lblVerarbeitet->setObjectName("lblVerarbeitet");
    lblVerarbeitet->setMinimumWidth(
        lblVerarbeitet->fontMetrics().horizontalAdvance("00000 / 00000"));
    Label_restzeit = new QLabel(tr("Restzeit: (ca.)"), this);
    Label_restzeit->setObjectName("Label_restzeit");
    lblRestzeit = new QLabel(this);
    lblRestzeit->setObjectName("lblRestzeit");
    lblRestzeit->setMinimumWidth(
        lblRestzeit->fontMetrics().horizontalAdvance("00 Stunden 00 Minuten"));

    csCompact = new QCheckBox(tr("Kompaktansicht"), this);
    csCompact->setObjectName("csCompact");
    btnAlleUebernehmen = new QPushButton(tr("Alle Übernehmen"), this);
    btnAlleUebernehmen->setObjectName("btnAlleUebernehmen");
    btnAlleUebernehmen->setCheckable(true);
    // Both belong to the comparison grid and work once it exists.
    csCompact->setEnabled(false);
    btnAlleUebernehmen->setEnabled(false);

    btnLog = new QPushButton(tr("Log"), this);
    btnLog->setObjectName("btnLog");
    btnPause = new QPushButton(tr("Pause"), this);
    btnPause->setObjectName("btnPause");
    btnPause->setCheckable(true);
    btnAbort = new QPushButton(tr("Abbrechen"), this);
    btnAbort->setObjectName("btnAbort");
    // "Schließen" must fit without the panel moving when the text changes.
    btnAbort->setMinimumWidth(
        std::max(btnAbort->sizeHint().width(),
                 btnAbort->fontMetrics().horizontalAdvance(tr("Schließen")) + 32));
    connect(btnPause, &QPushButton::toggled, this, &TDI_Execute::btnPauseClick);
    connect(btnAbort, &QPushButton::clicked, this, &TDI_Execute::btnAbortClick);
    connect(btnLog, &QPushButton::clicked, this, &TDI_Execute::btnLogClick);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(Label_verarbeitet);
    countRow->addWidget(lblVerarbeitet);
    countRow->addSpacing(12);
    countRow->addWidget(Label_restzeit);
    countRow->addWidget(lblRestzeit);
    countRow->addStretch(1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(csCompact);
    buttonRow->addWidget(btnAlleUebernehmen);
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnLog);
    buttonRow->addWidget(btnPause);
    buttonRow->addWidget(btnAbort);

    auto* statusPanel = new QWidget(this);
    statusPanel->setObjectName("pnlStatus");
    auto* statusLayout = new QVBoxLayout(statusPanel);
    statusLayout->setContentsMargins(0, 6, 0, 0);
    statusLayout->addLayout(countRow);
    statusLayout->addWidget(ProgressBar_fortschritt);
    statusLayout->addWidget(ProgressBarAutoCommit);
    statusLayout->addLayout(buttonRow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(gridFiles, 1);
    layout->addWidget(statusPanel);

    setTabOrder(gridFiles, csCompact);
    setTabOrder(csCompact, btnAlleUebernehmen);
    setTabOrder(btnAlleUebernehmen, btnLog);
    setTabOrder(btnLog, btnPause);
    setTabOrder(btnPause, btnAbort);
    setFocusProxy(btnAbort);

    fWorkListTimer = new QTimer(this);
    fWorkListTimer->setSingleShot(true);
    fWorkListTimer->setInterval(kWorkListUpdateMs);
    connect(fWorkListTimer, &QTimer::timeout, this, &TDI_Execute::UpdateWorkList);

    SetWizardRunPage(this);
}

TDI_Execute::~TDI_Execute() {
    UnsetWizardRunPage(this);
    if (TExecuteSession* session = ExistingWizardSession()) {
        // A page only closes unfinished when the program ends; the run must not go on alone.
        session->Engine().Stop();
        session->Close();
    }
    RefreshAllPages();
}

bool TDI_Execute::isFunctionCW() {
    const TExecuteSession* session = ExistingWizardSession();
    return session && !session->Engine().Finished();
}

void TDI_Execute::RefreshCW() {
    update();
}

bool TDI_Execute::CloseQuery() {
    TExecuteSession* session = ExistingWizardSession();
    if (!session)
        return true;
    TDI_ExecuteEngine& engine = session->Engine();
    const bool running = !engine.Finished();
    const bool mayClose = engine.CloseQuery();
    if (running && engine.StopRequested()) {
        QSignalBlocker quiet(btnPause);
        btnPause->setChecked(false);
        btnPause->setEnabled(false);
    }
    if (mayClose)
        fShownEntries = 0; // the entries are gone
    return mayClose;
}

void TDI_Execute::showEvent(QShowEvent* event) {
    TCWPage::showEvent(event);
    if (fStarted)
        return;
    fStarted = true;
    // After the page is in place, so that a box about a refused start has its window.
    QTimer::singleShot(0, this, &TDI_Execute::StartExecute);
}

void TDI_Execute::StartExecute() {
    fStarted = true;
    if (TfrmLog* log = frmLog())
        log->Clear();
    lblVerarbeitet->clear();
    lblRestzeit->clear();
    ProgressBar_fortschritt->setRange(0, std::max(ar_DateienCount(), 0));
    ProgressBar_fortschritt->setValue(0);
    {
        QSignalBlocker quiet(btnPause);
        btnPause->setChecked(false);
    }
    btnPause->setEnabled(true);
    btnAbort->setEnabled(true);
    btnAbort->setText(tr("Abbrechen"));
    fRunEnded = false;
    gridFiles->clear();
    fShownEntries = 0;

    if (!WizardSession().StartRun()) {
        ShowFinishedState();
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok,
                    tr("Der Abgleich konnte nicht gestartet werden, der lokale Cache ist nicht "
                       "vorbereitet.")
                        .toStdString());
        return;
    }
    update();
}

void TDI_Execute::WorkListChanged(bool forced) {
    if (forced)
        fRebuildWorkList = true;
    if (!fWorkListTimer->isActive())
        fWorkListTimer->start();
}

void TDI_Execute::UpdateWorkList() {
    fWorkListTimer->stop();
    // The work list of the process, which the session's run fills.
    const Tar_work& work = ar_work();
    const int count = work.WorkCount();
    if (fRebuildWorkList || count < fShownEntries) {
        gridFiles->clear();
        fShownEntries = 0;
        fRebuildWorkList = false;
    }
    QList<QTreeWidgetItem*> items;
    for (int index = fShownEntries; index < count; ++index)
        if (std::optional<Tar_work_item> entry = work.WorkGet(index))
            items.append(WorkListItem(*entry));
    gridFiles->addTopLevelItems(items);
    for (QTreeWidgetItem* item : items) {
        item->setFirstColumnSpanned(true);
        item->setExpanded(true);
    }
    fShownEntries = count;
}

void TDI_Execute::ShowProgress(int32_t max, int32_t position, const std::string& processed,
                               const std::string& remaining) {
    ProgressBar_fortschritt->setRange(0, std::max(max, 0));
    ProgressBar_fortschritt->setValue(std::clamp(position, 0, std::max(max, 0)));
    lblVerarbeitet->setText(Text(processed));
    lblRestzeit->setText(Text(remaining));
}

void TDI_Execute::RunFinished(bool failed) {
    SetPageValue(QStringLiteral("TDI_Execute"), QStringLiteral("Finished"), QStringLiteral("1"));
    UpdateWorkList();
    ShowFinishedState();
    RefreshAllPages();
    emit RunEnded(failed);
}

void TDI_Execute::ShowFinishedState() {
    fRunEnded = true;
    {
        QSignalBlocker quiet(btnPause);
        btnPause->setChecked(false);
    }
    btnPause->setEnabled(false);
    btnAbort->setEnabled(true);
    btnAbort->setText(tr("Schließen"));
}

void TDI_Execute::AddLogLine(const std::string& line) {
    if (TfrmLog* log = frmLog())
        log->AddLine(Text(line));
}

void TDI_Execute::btnPauseClick(bool down) {
    if (TExecuteSession* session = ExistingWizardSession())
        session->Engine().SetPaused(down);
}

void TDI_Execute::btnAbortClick() {
    TExecuteSession* session = ExistingWizardSession();
    if (!session || session->Engine().Finished()) {
        if (CloseQuery())
            ClosePage();
        return;
    }
    // The files being identified finish; the finished state follows when the workers are done.
    {
        QSignalBlocker quiet(btnPause);
        btnPause->setChecked(false);
    }
    btnPause->setEnabled(false);
    session->Engine().Stop();
}

void TDI_Execute::btnLogClick() {
    if (TfrmLog* log = frmLog())
        log->ShowLog();
}

void TDI_Execute::ClosePage() {
    if (GetContentPageOf<TDI_Execute>() == this)
        CloseContentPage();
    else
        deleteLater();
}
