// The main window with its menu page and the start page.

#include "mainunit.h"
#include "screenshots.h"
#include "test_support.h"

namespace {
TScreenshot mainWindow("hauptfenster", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TMainform mainform;
    mainform.show();
    shot.Settle(400); // the start timer makes the menu page
    shot.Save(&mainform);
});
} // namespace
