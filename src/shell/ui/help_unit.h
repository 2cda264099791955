#pragma once

// Opens the manual "Verocantine_Handbuch.pdf" of the program directory with the desktop's PDF
// viewer; without the file, a warning points to the web site.
void ShowProgramHelp();
