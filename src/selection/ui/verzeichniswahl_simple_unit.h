#pragma once

#include <QString>

class QWidget;

// The folder chooser of the directory step. It starts at the folder chosen last (remembered for
// the program's run, never saved). Returns true with the folder (with a trailing delimiter) when
// one was chosen, false when the user cancelled. Afterwards the owner, when visible, comes to the
// front again.
bool ChooseDirectory(QString& path, QWidget* owner);
// Forgets the folder chosen last ("Neu beginnen").
void ForgetChosenDirectory();
