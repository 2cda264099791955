// The main window with its menu page and the start page (service online and offline), the menu
// page with steps done and active, the product information and the memory information.

#include "DI_Menue_Unit.h"
#include "DI_Startseite_Unit.h"
#include "ar_dateien_Unit.h"
#include "inifile_unit.h"
#include "mainunit.h"
#include "memoryinfo_unit.h"
#include "productinfo_unit.h"
#include "screenshots.h"
#include "service_process.h"
#include "test_support.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The real service on loopback with a message to the users.
class TDemoService {
public:
    TDemoService() {
        // The service is given its state file before it starts. The doubled backslash puts a
        // backslash and an "n" into the INI value, so the value stays on one INI line.
        const auto data = dir.path() / "data";
        std::filesystem::create_directories(data);
        TIniFile state((data / "service.ini").string());
        state.WriteString("state", "online", "1");
        state.WriteString("state", "message_de",
                          "Die Datenbank kennt derzeit 1.284.311 Titel.\\nWartung am Sonntag ab "
                          "20 Uhr.");
        state.WriteString("state", "message_en", "The database knows 1,284,311 titles.");
        state.WriteString("state", "client_minvers", "");
        // A start failure throws, so the shot fails instead of quietly producing the offline page.
        if (!service.Start(data))
            throw std::runtime_error("service: " + service.Error());
        // Every web request from here on goes to this local service. The destructor restores the
        // default settings so later shots do not reach a service that has stopped.
        TWebAPI::SetBaseURL(service.BaseURL());
    }
    ~TDemoService() { TWebAPI::ResetSettings(); }

private:
    // dir is declared before service, so service is destroyed first. The process therefore ends
    // before its temporary data directory is removed.
    TTempDir dir;
    TServiceProcess service;
};

// Lets the start page's request come back.
void WaitForStatus(TScreenshotContext& shot) {
    // Polls for up to 10 seconds in steps of 50 ms. It returns as soon as the start page is gone
    // or its status label shows anything other than the waiting text. On timeout it simply
    // returns, and the picture shows the waiting state.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        shot.Settle(50);
        auto* page = GetContentPageOf<TDI_Startseite>();
        // The text is translated in the page's own context, so the comparison matches under any
        // interface language.
        if (!page || page->lbl_status->text() !=
                         QCoreApplication::translate("TDI_Startseite", "bitte warten"))
            return;
    }
}

void ShootMainWindow(TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TMainform mainform;
    mainform.show();
    shot.Settle(400); // the start timer makes the menu page and the start page
    // Waiting first means the picture shows the service's answer, or its absence, rather than the
    // waiting text.
    WaitForStatus(shot);
    shot.Save(&mainform);
    mainform.resize(1400, 900);
    shot.Save(&mainform, "_gross");
}

TScreenshot mainWindowOnline("hauptfenster", [](TScreenshotContext& shot) {
    TDemoService service;
    ShootMainWindow(shot);
});

TScreenshot mainWindowOffline("hauptfenster_offline", [](TScreenshotContext& shot) {
    TWebAPI::SetBaseURL("http://127.0.0.1:9/api/v2/"); // the discard port: nothing answers
    {
        // with a decoder configured the decoder hint goes away
        TIniFile ini(ConfigurationFilePath());
        // These values are written before ShootMainWindow constructs the main window.
        ini.WriteBool("DECODER", "ExtDecoderVerwenden", true);
        ini.WriteString("DECODER", "ExtDecoderCMD", "ffmpeg -i %1 -f wav %2");
    }
    ShootMainWindow(shot);
    {
        // The configuration file is shared by every shot, so the decoder settings are put back
        // afterwards.
        TIniFile ini(ConfigurationFilePath());
        ini.WriteBool("DECODER", "ExtDecoderVerwenden", false);
        ini.WriteString("DECODER", "ExtDecoderCMD", "");
    }
    TWebAPI::ResetSettings();
});

TScreenshot mainWindowTimedOut("hauptfenster_zeitueberschreitung", [](TScreenshotContext& shot) {
    // a service that takes the connection and never answers
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so the port is 0 and the kernel picks a free one. getsockname then
    // reads the chosen port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The socket listens, so the client's connection is completed by the kernel. Nothing ever
    // accepts or answers, so only the receive timeout ends the request.
    if (silent < 0 || ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(silent, 4) != 0)
        throw std::runtime_error("silent socket failed");
    TWebAPI::SetBaseURL("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/v2/");
    // Cutting the receive timeout to 1000 ms lets the request fail well inside WaitForStatus's
    // 10-second limit.
    TWebRequestTimeouts quick = TWebAPI::DefaultTimeouts();
    quick.receive = 1000;
    TWebAPI::SetDefaultTimeouts(quick);
    ShootMainWindow(shot);
    // The settings are reset before the socket is closed, so nothing later is sent to this port.
    TWebAPI::ResetSettings();
    ::close(silent);
});

TScreenshot menuSteps("menue_schritte", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TDemoService service;
    TMainform mainform;
    mainform.show();
    shot.Settle(400);
    // With one file in the list and the cache update marked finished, the menu has steps that are
    // done and steps that are active.
    ar_DateienAssign({"/musik/a.mp3"});
    SetPageValue("TDI_Cacheupdate", "Finished", "1");
    ShowContentPage(QString("TDI_Execute"));
    auto* menu = dynamic_cast<TDI_Menue*>(GetMenuPage());
    menu->statusdynrefresh();
    // The status picture blinks, so one refresh may leave step 2 hidden. A second refresh switches
    // it back to shown.
    if (menu->I_Schritt_status[2]->isHidden())
        menu->statusdynrefresh(); // the blinking picture in its shown phase
    // Stopping the timer keeps the picture from blinking away again before Save.
    menu->statustimer->stop();
    shot.Save(&mainform);
    // The file list and the page values are global, so they are emptied for the shots that follow.
    ar_DateienAssign({});
    ClearPageValues();
});

TScreenshot productInformation("produktinformationen", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    // A fixed value keeps the picture the same from build to build.
    ProgramDate = "2024-03-15";
    TfrmProductInfo window;
    window.show();
    // The window is shown at its minimum size first, then at a fixed larger size.
    window.resize(window.minimumSize());
    shot.Save(&window);
    window.resize(800, 400);
    shot.Save(&window, "_gross");
});

TScreenshot memoryInformation("speicherinfo", [](TScreenshotContext& shot) {
    TfrmMemoryInfo window;
    window.show();
    shot.Save(&window);
});
} // namespace
