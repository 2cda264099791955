/*
 * Builds the whole product information dialog in its constructor: a bold heading with name and
 * version, the build date, a form with the home page and support links, a donation picture with
 * its text, and a row of buttons. Every page link and button goes through OpenPage, which asks the
 * installed UI dialogs to open the address and turns a failure into a warning box. The support
 * link and the feedback button both start the feedback mail instead of opening a page. The close
 * button and Escape both close the window.
 */
#include "productinfo_unit.h"

#include "clickarea_unit.h"
#include "feedback_register_unit.h"
#include "help_unit.h"
#include "language_unit.h"
#include "messagebox_unit.h"
#include "shellpictures_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"

#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Edge length, in device-independent pixels, of the square donation picture; SetShellPicture
// renders it at the screen's pixel ratio.
constexpr int kDonationPictureSize = 32;
} // namespace

TfrmProductInfo::TfrmProductInfo(QWidget* parent) : TFormHook(parent, Qt::Dialog) {
    setObjectName("frmProductInfo");
    setWindowTitle(tr("Produktinformationen"));
    // The addresses are read once here for the label texts; the click handlers call
    // MakerAddresses() again when they are clicked.
    const RMakerAddresses addresses = MakerAddresses();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    lblProdukt = new QLabel(QString::fromStdString(ProductName) + tr(" Version ") +
                                QString::fromStdString(ProgramVersion),
                            this);
    lblProdukt->setObjectName("lblProdukt");
    QFont productFont = lblProdukt->font();
    productFont.setBold(true);
    // The heading is one and a half times the label's font size, for example 10 pt becomes 15 pt.
    productFont.setPointSizeF(productFont.pointSizeF() * 1.5);
    lblProdukt->setFont(productFont);
    layout->addWidget(lblProdukt);
    const QString programDate = QString::fromStdString(ProgramDate);
    // A date in ISO form is shown through DateText; any text that does not parse as an ISO date is
    // shown as it is. Either way it appears in parentheses.
    const QDate date = QDate::fromString(programDate, Qt::ISODate);
    lblDatum = new QLabel("(" + (date.isValid() ? DateText(date) : programDate) + ")", this);
    lblDatum->setObjectName("lblDatum");
    layout->addWidget(lblDatum);

    auto* links = new QFormLayout();
    links->setLabelAlignment(Qt::AlignLeft);
    lblHomepage = new TClickArea(QString::fromStdString(addresses.HomePage), this);
    lblHomepage->setObjectName("lblHomepage");
    StyleAsLink(lblHomepage);
    links->addRow(tr("Homepage:"), lblHomepage);
    lblSupport = new TClickArea(QString::fromStdString(addresses.SupportMail), this);
    lblSupport->setObjectName("lblSupport");
    StyleAsLink(lblSupport);
    links->addRow(tr("Support:"), lblSupport);
    layout->addLayout(links);

    auto* donation = new QHBoxLayout();
    imgSpende = new TClickArea(QString(), this);
    imgSpende->setObjectName("imgSpende");
    imgSpende->setFocusPolicy(Qt::NoFocus); // the text beside it is the keyboard's way
    SetShellPicture(imgSpende, "donate", kDonationPictureSize);
    donation->addWidget(imgSpende, 0, Qt::AlignTop);
    lblSpende = new TClickArea(tr("Gefällt Ihnen Verocantine? Mit einer Spende unterstützen Sie "
                                  "die Weiterentwicklung und den Betrieb der Datenbank."),
                               this);
    lblSpende->setObjectName("lblSpende");
    lblSpende->setWordWrap(true);
    StyleAsLink(lblSpende);
    donation->addWidget(lblSpende, 1);
    layout->addLayout(donation);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    btnHilfe = new QPushButton(tr("Hilfe"), this);
    btnHilfe->setObjectName("btnHilfe");
    btnFeedback = new QPushButton(tr("Feedback"), this);
    btnFeedback->setObjectName("btnFeedback");
    btnUpdate = new QPushButton(tr("auf Update prüfen"), this);
    btnUpdate->setObjectName("btnUpdate");
    btnDatenschutz = new QPushButton(tr("Datenschutzerklärung"), this);
    btnDatenschutz->setObjectName("btnDatenschutz");
    btnSchliessen = new QPushButton(tr("&Schließen"), this);
    btnSchliessen->setObjectName("btnSchliessen");
    btnSchliessen->setDefault(true);
    btnSchliessen->setAutoDefault(true);
    for (QPushButton* button : {btnHilfe, btnFeedback, btnUpdate, btnDatenschutz})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(btnSchliessen);
    layout->addLayout(buttons);

    connect(btnSchliessen, &QPushButton::clicked, this, &QWidget::close);
    // Escape closes the window through a shortcut on the window itself, just like the close
    // button.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &QWidget::close);
    connect(btnHilfe, &QPushButton::clicked, this, [] { ShowProgramHelp(); });
    connect(btnFeedback, &QPushButton::clicked, this,
            [] { SendProgramFeedbackMail("Feedback", ""); });
    // The support address opens no mailto link; it starts the same feedback mail as the Feedback
    // button.
    connect(lblSupport, &TClickArea::clicked, this,
            [] { SendProgramFeedbackMail("Feedback", ""); });
    connect(btnUpdate, &QPushButton::clicked, this,
            [this] { OpenPage(MakerAddresses().VersionPage(ProgramVersion)); });
    connect(btnDatenschutz, &QPushButton::clicked, this,
            [this] { OpenPage(MakerAddresses().PrivacyPage); });
    connect(lblHomepage, &TClickArea::clicked, this,
            [this] { OpenPage(MakerAddresses().HomePage); });
    connect(lblSpende, &TClickArea::clicked, this,
            [this] { OpenPage(MakerAddresses().DonationPage); });
    connect(imgSpende, &TClickArea::clicked, this,
            [this] { OpenPage(MakerAddresses().DonationPage); });

    // Tab order starts at the close button, runs through the other buttons and then the links.
    // imgSpende is left out because it takes no focus.
    setTabOrder(btnSchliessen, btnHilfe);
    setTabOrder(btnHilfe, btnFeedback);
    setTabOrder(btnFeedback, btnUpdate);
    setTabOrder(btnUpdate, btnDatenschutz);
    setTabOrder(btnDatenschutz, lblHomepage);
    setTabOrder(lblHomepage, lblSupport);
    setTabOrder(lblSupport, lblSpende);
    btnSchliessen->setFocus();
}

// Nothing is returned: when OpenUrl fails, the reason it filled in is shown as a warning with an
// OK button.
void TfrmProductInfo::OpenPage(const std::string& url) {
    QString error;
    if (!UiDialogs().OpenUrl(QUrl(QString::fromStdString(url)), error))
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok, error.toStdString());
}
