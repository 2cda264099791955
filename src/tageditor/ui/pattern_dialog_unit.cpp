/*
 * Builds the pattern dialog in one of two kinds and keeps its preview in step with the typed
 * pattern. The constructor fills the pattern box from the given list, then adds either the name
 * edit (Rename) or the three-column field list (FieldsFromName). It then runs PatternChanged once,
 * so the first pattern is previewed before the dialog is shown. PatternChanged parses the text
 * into a TNamingPattern and asks the preview callback what it gives. It enables Ok only when the
 * result is usable or, for Rename, when the name is not blank.
 */
#include "pattern_dialog_unit.h"

#include "patternfield_unit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

TPatternDialog::TPatternDialog(TKind kind, const QStringList& patterns, TPreviewOf preview,
                               QWidget* parent)
    : QDialog(parent), fKind(kind), fPreview(std::move(preview)) {
    setObjectName("PatternDialog");
    const bool rename = kind == TKind::Rename;
    setWindowTitle(rename ? tr("Umbenennen") : tr("Tags aus dem Dateinamen"));

    auto* intro = new QLabel(rename ? tr("Der neue Name entsteht aus den Tags nach dem Muster; "
                                         "Sie können ihn vor dem Umbenennen noch ändern.")
                                    : tr("Die Felder werden nach dem Muster aus dem Dateinamen "
                                         "(und den Ordnern darüber) gelesen."),
                             this);
    intro->setWordWrap(true);
    cboPattern = NewPatternBox(this);
    cboPattern->setMinimumContentsLength(30);
    // A pattern equal to an earlier entry, case included, is left out; one differing only in case
    // is kept.
    for (const QString& pattern : patterns)
        if (cboPattern->findText(pattern, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
            cboPattern->addItem(pattern);
    lblPatternError = NewPatternErrorLabel(this);

    auto* form = new QFormLayout;
    form->addRow(tr("&Muster:"), cboPattern);
    form->addRow(QString(), lblPatternError);
    if (rename) {
        edtName = new QLineEdit(this);
        edtName->setObjectName("edtName");
        form->addRow(tr("&Neuer Name:"), edtName);
    }

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(rename ? tr("&Umbenennen") : tr("Ü&bernehmen"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Abbrechen"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    if (!rename) {
        lstFields = new QTreeWidget(this);
        lstFields->setObjectName("lstFields");
        lstFields->setRootIsDecorated(false);
        lstFields->setSelectionMode(QAbstractItemView::NoSelection);
        lstFields->setHeaderLabels({tr("Feld"), tr("Bisher"), tr("Neu")});
        lstFields->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        lstFields->header()->setSectionResizeMode(1, QHeaderView::Stretch);
        lstFields->header()->setSectionResizeMode(2, QHeaderView::Stretch);
        lstFields->setMinimumHeight(lstFields->fontMetrics().height() * 9);
        layout->addWidget(lstFields, 1);
    } else {
        layout->addStretch(1);
    }
    layout->addWidget(buttons);

    connect(cboPattern, &QComboBox::editTextChanged, this, &TPatternDialog::PatternChanged);
    // edtName exists only for Rename; typing in it updates Ok without parsing the pattern again,
    // so a blank or whitespace-only name cannot be confirmed.
    if (edtName)
        connect(edtName, &QLineEdit::textChanged, this, [this](const QString& name) {
            buttons->button(QDialogButtonBox::Ok)->setEnabled(!name.trimmed().isEmpty());
        });
    // The direct call fills the preview and Ok state even when selecting the first entry emits no
    // text change because it is already current; with an empty list it runs on empty text.
    cboPattern->setCurrentIndex(0);
    PatternChanged();
    // At least 680 pixels wide, so the preview columns have room.
    resize(std::max(sizeHint().width(), 680), sizeHint().height());
}

QString TPatternDialog::Pattern() const {
    return cboPattern->currentText();
}

QString TPatternDialog::Name() const {
    return edtName ? edtName->text() : QString();
}

void TPatternDialog::PatternChanged() {
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    RPreview preview;
    // Building the pattern or the preview may throw ENamingPattern; its message becomes the
    // problem text, so a pattern that cannot be parsed is shown like one that gives nothing for
    // this file.
    try {
        preview = fPreview(TNamingPattern(cboPattern->currentText().toStdString()));
    } catch (const ENamingPattern& error) {
        preview.problem = QString::fromStdString(error.what());
    }
    lblPatternError->setText(preview.problem);
    lblPatternError->setVisible(!preview.problem.isEmpty());
    const bool usable = preview.problem.isEmpty();
    if (fKind == TKind::Rename) {
        // A pattern that gives nothing leaves the name as it was: the user may still type one.
        if (usable)
            edtName->setText(preview.name);
        // Ok follows only the name, not usable: a name typed by hand can be confirmed while the
        // pattern shows an error.
        ok->setEnabled(!edtName->text().trimmed().isEmpty());
        return;
    }
    // The list is rebuilt on every change of the pattern, one row per field of the preview.
    lstFields->clear();
    for (const auto& [field, now, then] : preview.fields) {
        auto* item = new QTreeWidgetItem(lstFields, {field, now, then});
        for (int column = 1; column < 3; ++column) // a long value is shown whole here
            item->setToolTip(column, item->text(column));
        // Only the "Neu" cell of a field whose value would change is bold, so the user sees what
        // confirming alters.
        if (now != then) {
            QFont bold = item->font(2);
            bold.setBold(true);
            item->setFont(2, bold);
        }
    }
    // An empty field list with no problem still enables Ok.
    ok->setEnabled(usable);
}
