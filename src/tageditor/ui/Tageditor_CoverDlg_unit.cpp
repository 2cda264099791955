/*
 * The constructor fills the combo box with one entry per picture type, from 0 through
 * kCoverTypeMax, so an entry's index equals its type number. Anzeigen centres the dialog over a
 * visible owner, runs it modally and reads the chosen index back as the type. The OK button sets
 * the modal result kResultOk, Return and Enter click it, and Escape closes the window without
 * setting a result.
 */
#include "Tageditor_CoverDlg_unit.h"

#include "tag_definitions_unit.h"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

TTagEditorCoverDlg::TTagEditorCoverDlg(QWidget* parent)
    : TFormHook(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("TagEditorCoverDlg");
    setWindowTitle(tr("Cover hinzufügen/ändern"));
    setMinimumSize(385, 64);

    lblPictureType = new QLabel(tr("Bitte wählen Sie Ihren Covertyp"), this);
    cbxPictureType = new QComboBox(this);
    cbxPictureType->setObjectName("cbxPictureType");
    // Entries are added in type order, which Anzeigen relies on when it turns currentIndex
    // straight into the type.
    for (int type = 0; type <= kCoverTypeMax; ++type)
        cbxPictureType->addItem(
            QString::fromStdString(CoverTypeDescription(static_cast<std::uint8_t>(type))));
    cbxPictureType->setCurrentIndex(kCoverTypeDefault);
    lblPictureType->setBuddy(cbxPictureType);
    btnOk = new QPushButton(tr("OK"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnOk->setAutoDefault(true);

    auto* row = new QHBoxLayout;
    row->addWidget(cbxPictureType, 1);
    row->addWidget(btnOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPictureType);
    layout->addLayout(row);

    connect(btnOk, &QPushButton::clicked, this, [this] { SetModalResult(kResultOk); });
    // not a QDialog: Enter and Escape are wired by hand
    for (int key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, btnOk,
                &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &QWidget::close);
}

int TTagEditorCoverDlg::Anzeigen(std::uint8_t& CoverTyp) {
    CoverTyp = kCoverTypeDefault;
    // Centred over the owner only when the owner is visible; otherwise the window keeps its
    // default position.
    if (QWidget* owner = parentWidget(); owner && owner->isVisible()) {
        adjustSize();
        move(owner->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    const int result = ShowModal();
    // The type is read even after a cancel, so it is whatever the box shows. An index of -1 (no
    // entry chosen) becomes 0 through std::max.
    CoverTyp = static_cast<std::uint8_t>(std::max(0, cbxPictureType->currentIndex()));
    return result;
}
