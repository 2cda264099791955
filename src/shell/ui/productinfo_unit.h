#pragma once

#include "formhook_unit.h"

class QLabel;
class QPushButton;
class TClickArea;

// "Produktinformationen": product, version and date, the maker's home page, the support address
// (opens the feedback mail), the donation page, and buttons for help, feedback, the update check
// and the privacy statement. Shown modally.
class TfrmProductInfo : public TFormHook {
    Q_OBJECT
public:
    explicit TfrmProductInfo(QWidget* parent = nullptr);

    QLabel* lblProdukt = nullptr;
    QLabel* lblDatum = nullptr;
    TClickArea* lblHomepage = nullptr;
    TClickArea* lblSupport = nullptr;
    TClickArea* lblSpende = nullptr;
    TClickArea* imgSpende = nullptr;
    QPushButton* btnSchliessen = nullptr;
    QPushButton* btnHilfe = nullptr;
    QPushButton* btnFeedback = nullptr;
    QPushButton* btnUpdate = nullptr;
    QPushButton* btnDatenschutz = nullptr;

private:
    void OpenPage(const std::string& url);
};
