#pragma once

#include <QString>

#include <functional>

class QWidget;

// The tag editor behind the comparison grid's "Bearbeiten". It shows file modally over parent and
// returns true when the user changed a value during this display (saved or not). The tag
// editor's registration sets it; unset, "Bearbeiten" says that no editor is available.
using TOpenTagEditor = std::function<bool(QWidget* parent, const QString& file)>;
TOpenTagEditor& OpenTagEditor();
