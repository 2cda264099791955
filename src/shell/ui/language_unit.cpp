#include "language_unit.h"

#include "syspfadutil_unit.h"
#include "translate_unit.h"
#include "verocantine_glob_unit.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTranslator>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

namespace {
using TEntries = std::map<QString, QString>;

// One line per program: percent-encoded full path, "=", percent-encoded code.
TEntries ReadEntries() {
    TEntries entries;
    QFile file(LanguageOverrideFile());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype separator = line.indexOf('=');
        if (separator <= 0)
            continue;
        entries[QUrl::fromPercentEncoding(line.left(separator))] =
            QUrl::fromPercentEncoding(line.mid(separator + 1));
    }
    return entries;
}

bool WriteEntries(const TEntries& entries, QString* error) {
    const QString fileName = LanguageOverrideFile();
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) {
        if (error)
            *error = fileName;
        return false;
    }
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        for (const auto& [program, code] : entries)
            file.write(QUrl::toPercentEncoding(program) + '=' + QUrl::toPercentEncoding(code) +
                       '\n');
        if (file.commit())
            return true;
    }
    if (error)
        *error = file.errorString();
    return false;
}

// A code names a file: only letters, digits, '_' and '-' are used.
bool UsableCode(const QString& code) {
    static const QRegularExpression usable("^[A-Za-z0-9_-]{1,16}$");
    return usable.match(code).hasMatch();
}

QString ProgramDirectory() {
    // before InitGlobals (the start-up boxes) the program's own directory
    return QString::fromStdString(startpfad_read.empty() ? GetProgramDirectory() : startpfad_read);
}

// The translation of the program's texts for language, else its base language ("pt" for
// "pt_br"), else English; nullptr when none is found. shown receives the language loaded.
std::unique_ptr<QTranslator> LoadProgramTranslator(const QString& language, QString& shown) {
    const QString directory = ProgramDirectory();
    const QStringList directories{directory, directory + "/translations",
                                  directory + "/../share/verocantine/translations"};
    QStringList candidates{language, language.section(QRegularExpression("[_-]"), 0, 0), "en"};
    candidates.removeDuplicates();
    for (const QString& candidate : candidates)
        for (const QString& where : directories) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load("verocantine_" + candidate, where)) {
                shown = candidate;
                return translator;
            }
        }
    return nullptr;
}

// The translators installed by the last InstallTranslations.
std::vector<QPointer<QTranslator>>& InstalledTranslators() {
    static std::vector<QPointer<QTranslator>> installed;
    return installed;
}

void Install(QCoreApplication& application, std::unique_ptr<QTranslator> translator) {
    translator->setParent(&application);
    QCoreApplication::installTranslator(translator.get());
    InstalledTranslators().emplace_back(translator.release());
}

QLocale& StoredProgramLocale() {
    static QLocale locale(QLocale::German, QLocale::Germany);
    return locale;
}

// Dates, times and numbers take the forms of the language the texts are shown in, not the
// environment's (a German program on an English system still writes "2,5 GB" and "15.03.2024").
void UseFormsOf(const QString& shown, const QLocale& environment) {
    const QLocale language(shown);
    const QLocale forms = environment.language() == language.language() ? environment : language;
    StoredProgramLocale() = forms;
    QLocale::setDefault(forms);
    // the engine's texts carry one byte for it
    const QString point = forms.decimalPoint();
    SetDecimalSeparator(point.size() == 1 && point[0].unicode() < 0x80 ? point[0].toLatin1() : '.');
}

QString DateFormat() {
    QString format = ProgramLocale().dateFormat(QLocale::ShortFormat);
    // a two-digit year is ambiguous in a list reaching back years
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QRegularExpression("y+"), QStringLiteral("yyyy"));
    return format;
}

QString TimeFormat(bool withSeconds) {
    if (!withSeconds)
        return ProgramLocale().timeFormat(QLocale::ShortFormat);
    // the long form is the short one with seconds, and the time zone, which a local time needs not
    QString format = ProgramLocale().timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression("\\s*\\bt+\\b"));
    return format.trimmed();
}

} // namespace

QString LanguageProgramKey() {
    return QDir(ProgramDirectory()).filePath(QString::fromStdString(ProgramFileName));
}

QString LanguageOverrideFile() {
    QString root = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (root.isEmpty())
        root = QDir::homePath() + "/.config";
    return root + "/Verocantine/language";
}

QString ReadLanguageOverride() {
    const TEntries entries = ReadEntries();
    auto it = entries.find(LanguageProgramKey());
    return it == entries.end() ? QString() : it->second;
}

bool WriteLanguageOverride(const QString& code, QString* error) {
    TEntries entries = ReadEntries();
    entries[LanguageProgramKey()] = code;
    return WriteEntries(entries, error);
}

bool RemoveLanguageOverride(QString* error) {
    TEntries entries = ReadEntries();
    if (entries.erase(LanguageProgramKey()) == 0)
        return true;
    return WriteEntries(entries, error);
}

QString ProgramLanguage(const QString& storedCode, const QLocale& locale) {
    const QString code = storedCode.trimmed().toLower();
    if (UsableCode(code))
        return code.section(QRegularExpression("[_-]"), 0, 0) == "de" ? QString("de") : code;
    return locale.language() == QLocale::German ? QString("de") : QString("en");
}

QString InstallTranslations(QCoreApplication& application, const QLocale& locale) {
    for (const QPointer<QTranslator>& translator : InstalledTranslators())
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    InstalledTranslators().clear();

    QString shown = "de";
    const QString language = ProgramLanguage(ReadLanguageOverride(), locale);
    if (language != shown)
        if (auto translator = LoadProgramTranslator(language, shown))
            Install(application, std::move(translator));
    // Qt's own dialogs (folder chooser, standard buttons) speak the language the program's texts
    // are shown in; English is Qt's source language.
    if (shown != "en") {
        auto qt = std::make_unique<QTranslator>();
        if (qt->load("qtbase_" + shown, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            Install(application, std::move(qt));
    }
    UseFormsOf(shown, locale);
    return shown;
}

QLocale ProgramLocale() {
    return StoredProgramLocale();
}

QString DateText(const QDate& date) {
    return ProgramLocale().toString(date, DateFormat());
}

QString DateTimeText(const QDateTime& when, bool withSeconds) {
    return ProgramLocale().toString(when,
                                    DateFormat() + QLatin1Char(' ') + TimeFormat(withSeconds));
}

QString InstallTranslations(QCoreApplication& application) {
    return InstallTranslations(application, QLocale::system());
}

void InstallStartupTranslation() {
    static std::unique_ptr<QTranslator> translator;
    QString shown = "de";
    const QString language = ProgramLanguage(ReadLanguageOverride(), QLocale::system());
    const bool translated =
        language != shown && (translator = LoadProgramTranslator(language, shown)) != nullptr;
    UseFormsOf(shown, QLocale::system());
    if (!translated)
        return;
    SetTranslationHook([](const char* german) {
        const QString text = translator->translate("engine", german);
        return text.isEmpty() ? std::string(german) : text.toStdString();
    });
}
