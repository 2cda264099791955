#include "language_unit.h"

#include "verocantine_glob_unit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTranslator>
#include <QUrl>

#include <map>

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

bool LoadTranslator(QCoreApplication& application, const QString& fileName,
                    const QStringList& directories) {
    for (const QString& directory : directories) {
        auto* translator = new QTranslator(&application);
        if (translator->load(fileName, directory)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
        delete translator;
    }
    return false;
}
} // namespace

QString LanguageProgramKey() {
    return QDir(QString::fromStdString(startpfad_read))
        .filePath(QString::fromStdString(ProgramFileName));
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

QString InstallTranslations(QCoreApplication& application) {
    QString code = ReadLanguageOverride();
    if (code.isEmpty())
        code = QLocale::system().name().section('_', 0, 0);
    const QString lowerCode = UsableCode(code) ? code.toLower() : QString();
    bool programTranslated = false;
    if (!lowerCode.isEmpty() && lowerCode != "de") {
        const QString programDirectory = QString::fromStdString(startpfad_read);
        programTranslated =
            LoadTranslator(application, "verocantine_" + lowerCode,
                           {programDirectory, programDirectory + "/translations",
                            programDirectory + "/../share/verocantine/translations"});
    }
    // Qt's own dialogs (folder chooser, standard buttons) speak the language the program's
    // texts are shown in: German unless a translation of the program was loaded.
    LoadTranslator(application, "qtbase_" + (programTranslated ? lowerCode : QString("de")),
                   {QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
    return UsableCode(code) ? code : QString();
}
