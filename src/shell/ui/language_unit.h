#pragma once

#include <QString>

class QCoreApplication;

// The per-user language choice of the program, kept in $XDG_CONFIG_HOME/Verocantine/language
// (default ~/.config) under the program's full path, so that two installations can differ. It is
// read at start; a change takes effect at the next start.

// The program's full path, the key of its entry.
QString LanguageProgramKey();
QString LanguageOverrideFile();

// The stored code ("DE", "EN", ...), empty when none is stored for this program.
QString ReadLanguageOverride();
// False with an error text when the file could not be written.
bool WriteLanguageOverride(const QString& code, QString* error = nullptr);
bool RemoveLanguageOverride(QString* error = nullptr);

// The language of this run: the stored code, else the system's language. The program's own texts
// are German; for another language the translation "verocantine_<code>.qm" is loaded when it is
// found beside the program, in its "translations" directory or in
// ../share/verocantine/translations. Qt's own texts (dialogs, standard buttons) follow the
// language the program's texts are shown in (German when no translation of the program was
// found), when Qt's translations are installed. Returns the usable code asked for, else empty.
QString InstallTranslations(QCoreApplication& application);
