// The settings dialog: its tabs, with the FFmpeg preset filled in and a cache of demo files, in
// the normal mode and in the packaged mode (inside a Flatpak, Snap or AppImage).

#include "konfig_Unit.h"
#include "screenshots.h"
#include "test_support.h"
#include "verocantine_glob_unit.h"

#include <QByteArray>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>

namespace {
void ShootSettings(TScreenshotContext& shot, bool packaged) {
    TScriptedMessageBox boxes;
    if (packaged)
        qputenv("FLATPAK_ID", "org.verocantine.Verocantine");
    TTempDir cache;
    // cache files as the cache update leaves them, sparse so they take no room
    for (const auto& [name, size] :
         {std::pair{"afp0001.afpbin", 734003200ull}, std::pair{"afp0002.afpbin", 612368384ull}}) {
        WriteFileText(cache / name, "");
        std::filesystem::resize_file(cache / name, size);
    }
    ExtDecoderVerwenden = false;
    ExtDecoderPipeModus = false;
    ExtDecoderCMD.clear();
    ExtDecoderPipeoutParam.clear();
    ExtDecoderTempDir.clear();
    CachePath = cache.path().string() + "/";

    TfrmKonfig dialog;
    dialog.LoadFromSettings();
    dialog.btnVoreinstellung2->click();
    dialog.show();
    dialog.resize(dialog.minimumSize());
    shot.Save(&dialog);
    dialog.PageControl->setCurrentIndex(1);
    shot.Save(&dialog, "_cache");
    dialog.PageControl->setCurrentWidget(dialog.tsHistory);
    shot.Save(&dialog, "_verlauf");
    if (!packaged) {
        dialog.PageControl->setCurrentIndex(0);
        dialog.resize(1100, 700);
        shot.Save(&dialog, "_gross");
    }
    qunsetenv("FLATPAK_ID");
}

TScreenshot settings("einstellungen", [](TScreenshotContext& shot) { ShootSettings(shot, false); });
TScreenshot settingsPackaged("einstellungen_paket",
                             [](TScreenshotContext& shot) { ShootSettings(shot, true); });
} // namespace
