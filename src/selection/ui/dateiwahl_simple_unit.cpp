/*
 * Builds and runs a modal check-list window for picking files out of one folder. anzeigen empties
 * the window and settles the folder, asking the user for it when needed. It then fills the list
 * with the folder's plain files, all unchecked, shows the window modally and collects the checked
 * names before emptying the window again. Check changes, whether made by click or by the pop-up
 * menu, update the count labels, and the folder label is shortened again whenever it is resized.
 * Refills and bulk changes run with the list's signals blocked, so itemChanged does not recount
 * for every row.
 */
#include "dateiwahl_simple_unit.h"

#include "pathdisplay_unit.h"
#include "uidialogs_unit.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// The OK button's modal result; anzeigen treats any other result as a cancel, and "Abbrechen" sets
// 0.
constexpr int kModalOk = 1;
} // namespace

Tdateiwahl_simple::Tdateiwahl_simple(QWidget* parent) : TFormHook(parent, Qt::Dialog) {
    setObjectName("dateiwahl_simple");
    setWindowTitle(tr("Dateien wählen"));
    setMinimumSize(350, 400);

    lblPfad = new QLabel(this);
    lblPfad->setObjectName("lblPfad");
    lblPfad->setTextFormat(Qt::PlainText);
    // the folder is shortened to the label, it never widens the window
    lblPfad->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblPfad->installEventFilter(this);

    lbDateien = new QListWidget(this);
    lbDateien->setObjectName("lbDateien");
    lbDateien->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbDateien->setUniformItemSizes(true);
    lbDateien->setContextMenuPolicy(Qt::ActionsContextMenu);
    mnuAuswahlWaehlen = new QAction(tr("Auswahl wählen"), lbDateien);
    mnuAuswahlWaehlen->setObjectName("mnuAuswahlWaehlen");
    mnuAlleWaehlen = new QAction(tr("Alle wählen"), lbDateien);
    mnuAlleWaehlen->setObjectName("mnuAlleWaehlen");
    mnuAuswahlAufheben = new QAction(tr("Auswahl aufheben"), lbDateien);
    mnuAuswahlAufheben->setObjectName("mnuAuswahlAufheben");
    lbDateien->addActions({mnuAuswahlWaehlen, mnuAlleWaehlen, mnuAuswahlAufheben});
    // "Auswahl wählen" checks only the highlighted rows and "Alle wählen" checks every row;
    // "Auswahl aufheben" unchecks every row, not just the highlighted ones.
    connect(mnuAuswahlWaehlen, &QAction::triggered, this, [this] { SetChecked(true, true); });
    connect(mnuAlleWaehlen, &QAction::triggered, this, [this] { SetChecked(false, true); });
    connect(mnuAuswahlAufheben, &QAction::triggered, this, [this] { SetChecked(false, false); });
    // A single click on a check box recounts here; bulk changes block this signal and count once
    // themselves.
    connect(lbDateien, &QListWidget::itemChanged, this, [this] { ShowCounts(); });

    lblinfc = new QLabel(this);
    lblinfc->setObjectName("lblinfc");
    lblinfs = new QLabel(this);
    lblinfs->setObjectName("lblinfs");

    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnAbort = new QPushButton(tr("Abbrechen"), this);
    btnAbort->setObjectName("btnAbort");
    connect(btnOK, &QPushButton::clicked, this, [this] { SetModalResult(kModalOk); });
    connect(btnAbort, &QPushButton::clicked, this, [this] { SetModalResult(0); });
    // a window, not a dialog: Enter and Escape are given to the two buttons here
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, btnOK,
                &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, btnAbort,
            &QPushButton::click);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPfad);
    layout->addWidget(lbDateien, 1);
    auto* counts = new QHBoxLayout();
    counts->addWidget(lblinfc);
    counts->addStretch(1);
    counts->addWidget(lblinfs);
    layout->addLayout(counts);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnAbort);
    layout->addLayout(buttons);
    setTabOrder(lbDateien, btnOK);
    setTabOrder(btnOK, btnAbort);
    resize(minimumSize());
}

bool Tdateiwahl_simple::anzeigen(const QString& vorgabeverz, bool verzwahlanzeigen, QString& verz,
                                 QStringList& resdateiliste, QWidget* ParentForm) {
    // The window is reused between calls, so a previous folder's list and labels are removed
    // first.
    Clear();
    resdateiliste.clear();
    verz = vorgabeverz.trimmed();
    // Asks even for an existing folder when verzwahlanzeigen is set, and the chooser then starts
    // at the default folder.
    if (verzwahlanzeigen || verz.isEmpty() || !QFileInfo(verz).isDir()) {
        verz = UiDialogs().ChooseDirectory(
            ParentForm,
            tr("Bitte wählen Sie zunächst das Verzeichnis, die Dateiauswahl folgt im Anschluss:"),
            verz);
        if (verz.isEmpty())
            return false;
    }
    if (verz.isEmpty())
        return false;
    // For example "/music" becomes "/music/", so verz always ends in a delimiter as the header
    // promises.
    if (!verz.endsWith(QLatin1Char('/')))
        verz += QLatin1Char('/');
    // A folder that has vanished meanwhile leaves the list empty; the window still opens, and OK
    // then returns false because nothing is checked.
    if (QFileInfo(verz).isDir())
        FillList(verz);

    // Centres on the owner's top-level window only while it is visible; otherwise the window keeps
    // its last position.
    if (QWidget* owner = ParentForm ? ParentForm->window() : nullptr; owner && owner->isVisible())
        move(owner->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    const bool confirmed = ShowModal() == kModalOk;
    // Reads the checks before Clear empties the list; the names come out in list order, which is
    // the folder's order by name, ignoring case.
    for (int row = 0; row < lbDateien->count(); ++row)
        if (QListWidgetItem* item = lbDateien->item(row); item->checkState() == Qt::Checked)
            resdateiliste << item->text();
    Clear();
    // A cancel and a confirm with nothing checked both return false with an empty list.
    if (!confirmed || resdateiliste.isEmpty()) {
        resdateiliste.clear();
        return false;
    }
    return true;
}

void Tdateiwahl_simple::Clear() {
    // Blocked so that emptying the list does not fire itemChanged for each removed row.
    const QSignalBlocker blocker(lbDateien);
    lbDateien->clear();
    ffolder.clear();
    lblPfad->clear();
    lblPfad->setToolTip({});
    lblinfc->clear();
    lblinfs->clear();
}

void Tdateiwahl_simple::FillList(const QString& folder) {
    ffolder = folder;
    // Plain files only: links (reparse points), devices, pipes and sockets are left out; hidden
    // files belong to the folder like any other.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    {
        const QSignalBlocker blocker(lbDateien);
        for (const QFileInfo& entry : entries) {
            auto* item = new QListWidgetItem(entry.fileName(), lbDateien);
            // Checkable but unchecked, so nothing is chosen until the user checks it.
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
    }
    ShowFolder();
    lblinfc->setText(tr("%1 Dateien").arg(lbDateien->count()));
    lblinfs->clear();
}

void Tdateiwahl_simple::SetChecked(bool selectedOnly, bool checked) {
    {
        const QSignalBlocker blocker(lbDateien);
        for (int row = 0; row < lbDateien->count(); ++row) {
            QListWidgetItem* item = lbDateien->item(row);
            // With selectedOnly set, only highlighted rows change; otherwise every row takes the
            // new state.
            if (!selectedOnly || item->isSelected())
                item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    lbDateien->viewport()->update();
    // Counted once here, because the blocked itemChanged did not count for each row.
    ShowCounts();
}

void Tdateiwahl_simple::ShowCounts() {
    // Walks every row, so the count is always rebuilt from the items rather than kept up to date
    // step by step.
    int checked = 0;
    for (int row = 0; row < lbDateien->count(); ++row)
        if (lbDateien->item(row)->checkState() == Qt::Checked)
            ++checked;
    lblinfs->setText(tr("%1 gewählt").arg(checked));
    lblinfc->setText(tr("%1 Dateien").arg(lbDateien->count()));
}

void Tdateiwahl_simple::ShowFolder() {
    // Always shortened from the full folder, so a label that grows shows more of the path again.
    lblPfad->setText(ShortenPath(ffolder, lblPfad->fontMetrics(), lblPfad->width()));
    lblPfad->setToolTip(ffolder);
}

void Tdateiwahl_simple::resizeEvent(QResizeEvent* event) {
    TFormHook::resizeEvent(event);
    ShowCounts();
}

bool Tdateiwahl_simple::eventFilter(QObject* watched, QEvent* event) {
    // The label's width is final only after layout, so the folder is shortened again on every
    // resize of the label.
    if (watched == lblPfad && event->type() == QEvent::Resize)
        ShowFolder();
    return TFormHook::eventFilter(watched, event);
}
