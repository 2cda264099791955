/*
 * Builds the start page: a welcome text, a button that leads on, a hint panel about the external
 * decoder and a status panel for the community service. The constructor lays out the widgets,
 * shows the "unknown" status image with a waiting text, and starts a TWebAPIStatusRequestThread.
 * That thread queries the service away from the user-interface thread and queues either
 * StatusReceived or StatusTimedOut back onto the page. ShowStatusImage keeps exactly one of the
 * three status images visible, and btnBeginnenClick reads that visibility to decide whether the
 * service counts as online. The destructor resets the thread while the page's widgets still exist,
 * so the request is aborted and joined before they go.
 */
#include "DI_Startseite_Unit.h"

#include "debug_unit.h"
#include "language_unit.h"
#include "messagebox_unit.h"
#include "shellpictures_unit.h"
#include "verocantine_glob_unit.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {
// Edge lengths passed to SetShellPicture for the three status images and for the decoder hint
// picture.
constexpr int kStatusImageSize = 33;
constexpr int kHintImageSize = 32;

// Returns a bold copy of the widget's own font, scaled by the given factor; for example, a 10 pt
// font with scale 1.4 becomes 14 pt, and the default scale keeps the size unchanged.
QFont BoldFont(const QWidget* widget, qreal scale = 1.0) {
    QFont font = widget->font();
    font.setBold(true);
    if (scale != 1.0)
        font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}
} // namespace

TWebAPIStatusRequestThread::TWebAPIStatusRequestThread(TDI_Startseite* page,
                                                       std::string languageCode)
    : fPage(page), fLanguageCode(std::move(languageCode)) {}

// Blocks until Execute has returned, so no queued call can be posted after the owning page has
// begun to free its members.
TWebAPIStatusRequestThread::~TWebAPIStatusRequestThread() {
    TerminateAndWait();
}

// Runs on the worker thread. It collects the service state into local values, falls back to the
// API's error text when the request fails, and touches no widget itself.
void TWebAPIStatusRequestThread::Execute() {
    bool online = false;
    std::string message_de;
    std::string message_en;
    std::string client_minvers;
    bool timedOut = false;
    {
        // The inner scope ends webAPI and published before anything is posted; only the copied-out
        // values outlive it.
        TWebAPI webAPI;
        TPublishedWebAPI published(*this, webAPI);
        // On failure the error text fills both language slots, so the page shows it whichever
        // language is chosen, and a time-out is kept apart from other errors.
        if (!webAPI.getState(online, message_de, message_en, client_minvers)) {
            online = false;
            message_de = webAPI.ErrorMessage();
            message_en = message_de;
            client_minvers.clear();
            timedOut = webAPI.TimedOut();
        }
    }
    if (Terminated())
        return; // the page is closing and waits for this thread
    // A queued call with the page as its context runs on the page's thread, and not at all once
    // the page is gone. The page outlives this thread (it waits for it when it is freed).
    TDI_Startseite* page = fPage;
    // The lambda captures the strings by value, because this function's locals are gone by the
    // time the queued call runs.
    QMetaObject::invokeMethod(
        page,
        [page, online, message_de, message_en, client_minvers, timedOut] {
            if (timedOut)
                page->StatusTimedOut(message_de);
            else
                page->StatusReceived(online, message_de, message_en, client_minvers);
        },
        Qt::QueuedConnection);
}

// The status request starts only after every label it writes to has been created; its answer is
// queued, so it cannot arrive before the constructor returns.
TDI_Startseite::TDI_Startseite(QWidget* parent) : TCWPage(parent) {
    Debug_Log("TDI_Startseite.FormCreate()");
    setObjectName("DI_Startseite");
    setWindowTitle(tr("Startseite"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    lbl_titel = new QLabel(tr("Herzlich willkommen bei Verocantine"), this);
    lbl_titel->setObjectName("lbl_titel");
    lbl_titel->setFont(BoldFont(lbl_titel, 1.4));
    layout->addWidget(lbl_titel);

    memo_info = new QLabel(this);
    memo_info->setObjectName("memo_info");
    memo_info->setTextFormat(Qt::PlainText);
    memo_info->setWordWrap(true);
    memo_info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Line breaks only between sentences: the label wraps, and a break inside a sentence would
    // leave a lone word on a line whenever the page is narrower than that line.
    memo_info->setText(
        tr("Verocantine ist eine Software zur automatischen Vervollständigung von Metadaten.\n"
           "\n"
           "Ihre Musikdateien werden automatisiert analysiert, identifiziert "
           "und die Metadaten mit einer von der Gemeinschaft gepflegten Datenbank abgeglichen.\n"
           "Dies funktioniert auch mit völlig unbenannten Musikdateien.\n"
           "\n"
           "Die Titelerkennung wird auf diesem lokalen Rechner durchgeführt, der hierzu nötige "
           "Teil der Datenbank wird im Anschluss automatisch heruntergeladen.\n"
           "Es werden lediglich Metadaten und akustische Fingerabdrücke anonym mit der zentralen "
           "Datenbank abgeglichen.\n"
           "\n"
           "Mit jedem Benutzer, der seine Bestände einscannt, lernt das System.\n"
           "Aus diesem Grund ist es wichtig, möglichst die vollständigen Bestände zu scannen."));
    layout->addWidget(memo_info);

    btnBeginnen = new QPushButton(tr("Los geht's!"), this);
    btnBeginnen->setObjectName("btnBeginnen");
    // As an auto-default button it reacts to Enter while it has the focus.
    btnBeginnen->setAutoDefault(true);
    btnBeginnen->setMinimumWidth(140);
    connect(btnBeginnen, &QPushButton::clicked, this, &TDI_Startseite::btnBeginnenClick);
    layout->addWidget(btnBeginnen, 0, Qt::AlignLeft);
    // The stretch takes up the spare height, so the hint and status panels stay at the bottom of
    // the page.
    layout->addStretch(1);

    pnl_decoderhint = new QFrame(this);
    pnl_decoderhint->setObjectName("pnl_decoderhint");
    pnl_decoderhint->setFrameShape(QFrame::StyledPanel);
    auto* hintLayout = new QHBoxLayout(pnl_decoderhint);
    img_decoderhint = new QLabel(pnl_decoderhint);
    img_decoderhint->setObjectName("img_decoderhint");
    SetShellPicture(img_decoderhint, "hint", kHintImageSize);
    hintLayout->addWidget(img_decoderhint, 0, Qt::AlignTop);
    lbl_decoderhint = new QLabel(
        tr("Es ist kein externer Decoder konfiguriert. MP3, WAV, FLAC, Ogg Vorbis und Opus "
           "werden auch ohne ihn verarbeitet; für weitere Formate wie AAC (MP4) oder WMA prüfen "
           "Sie bitte die Decodereinstellungen unter Konfiguration -> Einstellungen."),
        pnl_decoderhint);
    lbl_decoderhint->setObjectName("lbl_decoderhint");
    lbl_decoderhint->setFont(BoldFont(lbl_decoderhint));
    lbl_decoderhint->setWordWrap(true);
    hintLayout->addWidget(lbl_decoderhint, 1);
    // Hidden from the start; DecoderHintRefresh decides later whether it shows.
    pnl_decoderhint->hide();
    layout->addWidget(pnl_decoderhint);

    pnl_status = new QFrame(this);
    pnl_status->setObjectName("pnl_status");
    pnl_status->setFrameShape(QFrame::StyledPanel);
    auto* statusLayout = new QGridLayout(pnl_status);
    statusLayout->setHorizontalSpacing(10);
    auto* caption = new QLabel(tr("Service-Status:"), pnl_status);
    caption->setObjectName("lbl_servicestatus");
    statusLayout->addWidget(caption, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* images = new QHBoxLayout();
    images->setSpacing(0);
    // Each pair fills one member pointer and names both its object ("img_online") and its picture
    // ("status_online").
    const std::pair<QLabel**, const char*> statusImages[] = {
        {&img_unknown, "unknown"}, {&img_online, "online"}, {&img_offline, "offline"}};
    for (const auto& [image, name] : statusImages) {
        *image = new QLabel(pnl_status);
        (*image)->setObjectName(QStringLiteral("img_") + name);
        SetShellPicture(*image, QStringLiteral("status_") + name, kStatusImageSize);
        images->addWidget(*image);
    }
    statusLayout->addLayout(images, 0, 1);
    lbl_status = new QLabel(QStringLiteral("-"), pnl_status);
    lbl_status->setObjectName("lbl_status");
    lbl_status->setFont(BoldFont(lbl_status, 1.2));
    statusLayout->addWidget(lbl_status, 0, 2, Qt::AlignLeft | Qt::AlignVCenter);
    lbl_statusinf = new QLabel(pnl_status);
    lbl_statusinf->setObjectName("lbl_statusinf");
    lbl_statusinf->setTextFormat(Qt::PlainText); // the service's text is never markup
    lbl_statusinf->setWordWrap(true);
    lbl_statusinf->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Row 1 spans all four columns so that the service's message can wrap across the full panel
    // width.
    statusLayout->addWidget(lbl_statusinf, 1, 0, 1, 4);
    lbl_api = new QLabel(pnl_status);
    lbl_api->setObjectName("lbl_api");
    lbl_api->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The API label uses the disabled text colour, so it reads as secondary information.
    QPalette grey = lbl_api->palette();
    grey.setColor(QPalette::WindowText, grey.color(QPalette::Disabled, QPalette::WindowText));
    lbl_api->setPalette(grey);
    statusLayout->addWidget(lbl_api, 0, 3, Qt::AlignRight | Qt::AlignVCenter);
    // Column 3 takes all spare width, which pushes lbl_api to the right edge.
    statusLayout->setColumnStretch(3, 1);
    layout->addWidget(pnl_status);

    setMinimumSize(480, 360);

    // the request's start, on this thread
    ShowStatusImage(img_unknown);
    // The start state is set before the thread runs: the unknown image, the API description and a
    // waiting text.
    lbl_api->setText(QString::fromStdString(TWebAPI::GetAPIInf()));
    lbl_status->setText(tr("bitte warten"));
    lbl_statusinf->clear();
    // The language code is read here on the user-interface thread and handed to the thread as a
    // copy.
    statusThread =
        std::make_unique<TWebAPIStatusRequestThread>(this, ReadLanguageOverride().toStdString());
    statusThread->Start();

    // The decoder hint is set from the current settings right away; showEvent, resizeEvent and
    // RefreshCW repeat this later.
    DecoderHintRefresh();
    RefreshAllPages();
}

// The status widgets are reset before the thread is stopped, so a request still in flight leaves
// no stale state on screen.
TDI_Startseite::~TDI_Startseite() {
    ShowStatusImage(img_unknown);
    lbl_status->setText(QStringLiteral("..."));
    lbl_statusinf->clear();
    // This must happen before the member widgets are freed: a queued answer already on its way is
    // dropped together with the page.
    statusThread.reset(); // aborts the running request and waits for the thread
    RefreshAllPages();
}

// Shows only the given image and hides the other two; a null argument would hide all three.
void TDI_Startseite::ShowStatusImage(QLabel* image) {
    for (QLabel* each : {img_unknown, img_online, img_offline})
        each->setVisible(each == image);
}

void TDI_Startseite::DecoderHintRefresh() {
    // With ExtDecoderVerwenden true and a non-empty ExtDecoderCMD the hint is hidden; in every
    // other combination, such as switched on but with an empty command, it shows.
    pnl_decoderhint->setVisible(!(ExtDecoderVerwenden && !ExtDecoderCMD.empty()));
    update();
}

// Re-reads the decoder settings each time the page is shown, since they may have changed on the
// configuration page.
void TDI_Startseite::showEvent(QShowEvent* event) {
    TCWPage::showEvent(event);
    DecoderHintRefresh();
}

// Also refreshed on resize, so the panel's visibility is current whenever the layout is
// recomputed.
void TDI_Startseite::resizeEvent(QResizeEvent* event) {
    TCWPage::resizeEvent(event);
    DecoderHintRefresh();
}

void TDI_Startseite::StatusReceived(bool online, const std::string& message_de,
                                    const std::string& message_en,
                                    const std::string& client_minvers) {
    // a plain comparison of the texts, as the service's versions are written
    if (!client_minvers.empty() && client_minvers > ProgramVersion) {
        // In the incompatible case the status image is left as it was (the unknown image from the
        // constructor), so btnBeginnenClick keeps refusing to go on.
        lbl_status->setText(tr("Inkompatibel"));
        lbl_statusinf->setText(tr("Bitte aktualisieren Sie Ihren Client, Sie benötigen mindestens "
                                  "Client-Version %1.")
                                   .arg(QString::fromStdString(client_minvers)));
        return;
    }
    ShowStatusImage(online ? img_online : img_offline);
    lbl_status->setText(online ? tr("Online") : tr("Offline"));
    // An empty code or "de" selects the German text and any other code the English one; for
    // example, " EN " becomes "en" and selects message_en.
    const QString language =
        QString::fromStdString(statusThread ? statusThread->LanguageCode() : std::string())
            .trimmed()
            .toLower();
    const std::string& message =
        !language.isEmpty() && language != QLatin1String("de") ? message_en : message_de;
    lbl_statusinf->setText(QString::fromStdString(message));
}

// Marks the service offline and appends the request's own error text on a new line below the
// explanation.
void TDI_Startseite::StatusTimedOut(const std::string& error) {
    ShowStatusImage(img_offline);
    lbl_status->setText(tr("Zeitüberschreitung"));
    lbl_statusinf->setText(tr("Der Service hat nicht rechtzeitig geantwortet, bitte versuchen Sie "
                              "es später noch einmal (\"Neu beginnen\").") +
                           "\n" + QString::fromStdString(error));
}

void TDI_Startseite::btnBeginnenClick() {
    // The visible online image is the only sign of a usable service; unknown, offline, time-out
    // and an incompatible version all lead to the message below.
    if (!img_online->isHidden()) {
        ShowContentPage(QStringLiteral("TDI_Verzeichniswahl"));
        return;
    }
    ShowMessage(TMsgKind::Information, TMsgButtons::Ok,
                tr("Sie sind offline oder der Service ist derzeit nicht verfügbar!").toStdString());
}
