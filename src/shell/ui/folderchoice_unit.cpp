/*
 * Turns the wizard's folder selection into existing directories, each with its sub-directory flag.
 * ShownPath shortens a file's path to its path inside the first listed folder that holds it, and
 * leaves other files unchanged.
 */
#include "folderchoice_unit.h"

#include "verocantine_glob_unit.h"

#include <QDir>
#include <QFileInfo>

std::vector<RWizardFolder> WizardFolders() {
    // the wizard marks a directory scanned with its sub-directories with a leading "!"
    std::vector<RWizardFolder> folders;
    for (const std::string& entry : SelectedDirectories) {
        const bool subdirectories = !entry.empty() && entry.front() == '!';
        // The "!" is stripped before the existence check, so "!/music" is checked and kept as
        // "/music".
        const QString folder = QString::fromStdString(subdirectories ? entry.substr(1) : entry);
        if (QFileInfo(folder).isDir())
            folders.push_back({folder, subdirectories});
    }
    return folders;
}

QString ShownPath(const QString& file, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString relative = QDir(folder).relativeFilePath(file);
        // A file outside the folder gives a path starting with ".." or one that stays absolute.
        // Either case moves on to the next folder.
        if (!relative.startsWith("..") && !QDir::isAbsolutePath(relative))
            return relative;
    }
    return file;
}
