#pragma once

#include "Tageditor_unit.h"

#include <QString>

#include <functional>

class QWidget;

// The tag editor behind the comparison grid's "Bearbeiten". It shows file modally over parent and
// returns what the user did to the file during this display; currentFile gets the file's path
// afterwards (another one when the user renamed it). The program's registration sets it; unset,
// "Bearbeiten" says that no editor is available.
using TOpenTagEditor =
    std::function<TTagEditorOutcome(QWidget* parent, const QString& file, QString& currentFile)>;
TOpenTagEditor& OpenTagEditor();
