/*
 * Builds the two widgets of a pattern field, which the caller places and connects: the editable
 * box in which the pattern is typed and the hidden label for a message about it. Each gets an
 * object name by which it can be found.
 */
#include "patternfield_unit.h"

#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPalette>

QComboBox* NewPatternBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName("cboPattern");
    box->setEditable(true);
    // NoInsert keeps Enter from adding the typed text to the list, so the list stays exactly as
    // the caller filled it.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setToolTip(QCoreApplication::translate(
        "PatternField",
        "Felder: %artist% %albumartist% %album% %title% %track% %year% %genre% %bpm% %ext% "
        "%filename%; %track:2% füllt mit Nullen auf; „/“ trennt Ordner; ein Teil in eckigen "
        "Klammern entfällt, wenn ein Feld darin leer ist."));
    return box;
}

QLabel* NewPatternErrorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("lblPatternError");
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    label->setPalette(palette);
    label->hide();
    return label;
}
