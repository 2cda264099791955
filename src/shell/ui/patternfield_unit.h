#pragma once

class QComboBox;
class QLabel;
class QWidget;

// The field of a naming pattern as every window that names files by one shows it: an editable
// combo box ("cboPattern") whose tip lists the fields, and below it a label ("lblPatternError",
// hidden until there is something to say) that tells in the colour of an error what is wrong with
// the pattern typed.
QComboBox* NewPatternBox(QWidget* parent);
QLabel* NewPatternErrorLabel(QWidget* parent);
