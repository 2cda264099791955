#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// What the windows that work on folders of the user's (duplicates, organising) share.

// A folder chosen in the wizard's first step, and whether it is scanned with its sub-directories.
struct RWizardFolder {
    QString folder;
    bool subdirectories = true;
};
// The wizard's folders that exist; its entry of a manual choice of files is no folder and is
// passed over.
std::vector<RWizardFolder> WizardFolders();

// A file below one of the folders by its path inside it: the folders are in sight above, and the
// column keeps room for the names. Other files as they are.
QString ShownPath(const QString& file, const QStringList& folders);
