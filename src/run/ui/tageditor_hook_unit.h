#pragma once

#include <QString>

#include <functional>

class QWidget;

// The tag editor behind the comparison grid's "Bearbeiten". It shows file modally over parent and
// returns true when the user changed a value during this display (saved or not); currentFile gets
// the file's path afterwards (another one when the user renamed it). The program's registration
// sets it; unset, "Bearbeiten" says that no editor is available.
using TOpenTagEditor =
    std::function<bool(QWidget* parent, const QString& file, QString& currentFile)>;
TOpenTagEditor& OpenTagEditor();
