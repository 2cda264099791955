#pragma once

#include "mcutil_unit.h"

#include <array>

class QCommandLinkButton;
class QLabel;
class QPushButton;
class QTimer;
class TClickArea;

// The wizard menu in the menu panel: the three steps with their state (inactive, active and
// blinking, done), a way to open a step, and "Neu beginnen". The states are worked out from the
// run's file list, the page values and the content page every 500 ms; nothing else stores them.
class TDI_Menue : public TCWPage {
    Q_OBJECT
public:
    explicit TDI_Menue(QWidget* parent = nullptr);
    ~TDI_Menue() override;

    void RefreshCW() override { statusrefresh(); }

    // Status refresh, then step 0: the start page.
    void erststarthandling();
    // Buttons back to ">", status refresh, and the timer on.
    void statusrefresh();
    // The three states and their pictures (also on every timer tick).
    void statusdynrefresh();
    // A step's button or click area: the focus leaves the controls, then OpenStep(the step).
    void Ib_SchrittClick(int step);
    // 0 start page, 1 directory selection: the content page shown is asked its close query once
    // (refused while it runs a function it cannot stop); 2 and 3 start from the step before.
    void OpenStep(int step);
    // Asks the content page once, shows a new start page and starts the wizard afresh.
    void btn_neubeginnenClick();

    // Status image tags: which picture is loaded.
    static constexpr int kTagNone = 0;
    static constexpr int kTagActive = 10;
    static constexpr int kTagDone = 20;

    std::array<QLabel*, 3> I_Schritt_icon{};
    std::array<QLabel*, 3> lbl_Schritt{};
    std::array<QLabel*, 3> lbl_Schritt_info{};
    std::array<QLabel*, 3> I_Schritt_status{};
    std::array<QCommandLinkButton*, 3> btn_Schritt{};
    std::array<TClickArea*, 3> Ib_Schritt{};
    QLabel* I_Schritt3_hinweis = nullptr;
    QPushButton* btn_neubeginnen = nullptr;
    QLabel* Iv_active = nullptr;
    QLabel* iv_done = nullptr;
    QTimer* statustimer = nullptr;

private:
    // 0 inactive, 1 active, 2 done
    void ShowStepState(QLabel* image, int state);
    bool RefuseWhileBusy();
    void ShowBusyBox();
    // Asks the content page's close query once; true when it is gone.
    bool LeaveContentPage();
};
