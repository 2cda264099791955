#pragma once

#include "mcutil_unit.h"
#include "webapi_unit.h"

#include <memory>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class TDI_Startseite;

// Asks the community service for its state once, on its own thread, and hands the answer to the
// start page on the user-interface thread (when the page still exists). Queued to the page itself
// rather than through the engine's dispatcher: a window's controls must never be touched from this
// thread, whatever dispatcher a program or test installed.
class TWebAPIStatusRequestThread : public TWebAPIRequestBaseThread {
public:
    // Made on the user-interface thread; Start() runs the request.
    TWebAPIStatusRequestThread(TDI_Startseite* page, std::string languageCode);
    ~TWebAPIStatusRequestThread() override;

    const std::string& LanguageCode() const { return fLanguageCode; }

protected:
    void Execute() override;

private:
    TDI_Startseite* fPage; // owns this thread and waits for it before it goes
    std::string fLanguageCode;
};

// The first content page: welcome, explanation, the decoder hint, and the service's state. Only
// with the service online does "Los gehts !" lead to the directory selection.
class TDI_Startseite : public TCWPage {
    Q_OBJECT
public:
    explicit TDI_Startseite(QWidget* parent = nullptr);
    ~TDI_Startseite() override;

    void RefreshCW() override { DecoderHintRefresh(); }

    // The hint shows unless the external decoder is switched on and has a command.
    void DecoderHintRefresh();
    // The answer of the status request (user-interface thread).
    void StatusReceived(bool online, const std::string& message_de, const std::string& message_en,
                        const std::string& client_minvers);
    // The service did not answer in time: offline, with the reason (user-interface thread).
    void StatusTimedOut(const std::string& error);
    void btnBeginnenClick();

    QLabel* lbl_titel = nullptr;
    QLabel* memo_info = nullptr;
    QPushButton* btnBeginnen = nullptr;
    QFrame* pnl_decoderhint = nullptr;
    QLabel* img_decoderhint = nullptr;
    QLabel* lbl_decoderhint = nullptr;
    QFrame* pnl_status = nullptr;
    QLabel* img_unknown = nullptr;
    QLabel* img_online = nullptr;
    QLabel* img_offline = nullptr;
    QLabel* lbl_status = nullptr;
    QLabel* lbl_statusinf = nullptr;
    QLabel* lbl_api = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowStatusImage(QLabel* image);

    std::unique_ptr<TWebAPIStatusRequestThread> statusThread;
};
