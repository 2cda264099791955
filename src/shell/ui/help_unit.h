#pragma once

#include <QString>

// The manual as a PDF file, in the language the program shows its texts in. The translation names
// the file ("Verocantine_Handbuch.pdf" in German); the German manual stands in when the translated
// one is missing.

// The manual's full path, looked for in the program directory and, as installed by the package,
// in ../share/verocantine/manual relative to it; empty when there is none.
QString ManualFilePath();

// Opens the manual with the desktop's PDF viewer; without the file, a warning points to the web
// site.
void ShowProgramHelp();
