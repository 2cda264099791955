#pragma once

// Makes the wizard's step pages known to the page host by their class names, so the menu page and
// the main window, which sit below them, can show them. Called once before the main window is made.
void RegisterWizardPages();
