#pragma once

#include "naming_pattern_unit.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

// The tag editor's pattern dialog for "Aus Dateiname" and for renaming: the user types or picks a
// naming pattern (the last one used first, then the common ones) and sees what it gives for the
// file before anything changes: the fields read from the file's name, or the new name, which the
// user may still change by hand. A pattern that cannot be used shows its error with its position
// and cannot be confirmed.
class TPatternDialog : public QDialog {
    Q_OBJECT
public:
    enum class TKind { FieldsFromName, Rename };
    struct RPreview {
        // FieldsFromName: each field with its value shown now and the value it gets.
        std::vector<std::array<QString, 3>> fields;
        // Rename: the new name.
        QString name;
        // Why the pattern gives nothing for this file; empty when it does.
        QString problem;
    };
    using TPreviewOf = std::function<RPreview(const TNamingPattern&)>;

    // patterns: the one shown first, then the others offered (repeats are left out).
    TPatternDialog(TKind kind, const QStringList& patterns, TPreviewOf preview,
                   QWidget* parent = nullptr);

    QString Pattern() const;
    // Rename: the name as the user confirmed it.
    QString Name() const;

    QComboBox* cboPattern = nullptr;
    QLabel* lblPatternError = nullptr;
    QTreeWidget* lstFields = nullptr; // FieldsFromName
    QLineEdit* edtName = nullptr;     // Rename
    QDialogButtonBox* buttons = nullptr;

private:
    // The pattern changed: checked, and the preview follows.
    void PatternChanged();

    TKind fKind;
    TPreviewOf fPreview;
};
