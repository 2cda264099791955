#pragma once

#include <QLocale>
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

// The language of this run's texts, in lower case: a stored code decides ("DE" gives "de"); without
// one (or with one that cannot name a file) the locale does: "de" for German locales, "en" for all
// others. "de" means the program's own texts, which are German.
QString ProgramLanguage(const QString& storedCode, const QLocale& locale);

// Shows this run's texts in ProgramLanguage(stored code, locale): for a language other than German
// the translation "verocantine_<language>.qm" is loaded from beside the program, its
// "translations" directory or ../share/verocantine/translations; a language without a translation
// falls back to English, and German stands when no translation is found at all. Qt's own texts
// (dialogs, standard buttons) follow the language shown, when Qt has a translation for it (English
// is Qt's own). A second call replaces the translators of the first. Returns the language shown.
QString InstallTranslations(QCoreApplication& application, const QLocale& locale);
QString InstallTranslations(QCoreApplication& application);

// The forms of dates, times and numbers shown: those of the language the texts are shown in, so
// that an English window on a German system writes English dates and a German one on an English
// system German dates. The system's own locale gives them when it speaks that language (British
// English keeps its day-first dates, Swiss German its separators). InstallTranslations sets them
// (and QLocale's default, for Qt's own widgets); until then they are German, like the texts.
QLocale ProgramLocale();
class QDate;
class QDateTime;
// A date in the program's short form, with the full year ("15.03.2024", "3/15/2024").
QString DateText(const QDate& date);
// A date and time in the program's form, with seconds when asked ("15.03.2024 14:05:09",
// "3/15/2024 2:05:09 PM").
QString DateTimeText(const QDateTime& when, bool withSeconds);

// For engine texts shown before the application object exists (the start-up boxes): points the
// engine's translation hook at a translator of its own for this run's language. InstallQtBridges
// later points the hook at the application's translators.
void InstallStartupTranslation();
