/*
 * Builds the modal settings window with three pages: decoder, cache and change history. anzeigen
 * loads the controls from the program's global settings, runs ShowModal, and writes the controls
 * back through ApplyToSettings only when the window ends with OK. The decoder test expands the
 * configured command template and runs the external process through RunWithoutFreezing, on a
 * background job. The report back on the window then checks whether the output is plain PCM. While
 * testRunning is set, keyPressEvent and closeEvent refuse to end the window, so the result always
 * finds it. The cache buttons act at once on the directory shown in the edit.
 */
#include "konfig_Unit.h"

#include "afpcacheutil_unit.h"
#include "afpdecoder_ext_unit.h"
#include "afpdecoder_pcm_unit.h"
#include "backgroundjob_unit.h"
#include "clickarea_unit.h"
#include "commandline_unit.h"
#include "mediainfo_WAV_unit.h"
#include "mediainfo_unit.h"
#include "messagebox_unit.h"
#include "os_api_unit.h"
#include "qtbridge_unit.h"
#include "syspfadutil_unit.h"
#include "translate_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr int kMinimumWidth = 820;
// The window never shrinks below these sizes. anzeigen also enlarges a smaller size to them before
// centring the window.
constexpr int kMinimumHeight = 560;
// The horizontal gap that Indented puts before a dependent control, so that it sits under its
// radio button.
constexpr int kIndent = 22;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string Std(const QString& text) {
    return text.toStdString();
}

std::string Trimmed(const QLineEdit* edit) {
    return Std(edit->text().trimmed());
}

// A chosen folder as the settings keep it: with one trailing delimiter.
QString WithTrailingDelimiter(QString directory) {
    // Every trailing slash is stripped, but a lone "/" is kept, and then exactly one is added. So
    // "/a//" becomes "/a/", "/" stays "/", and an empty string becomes "/".
    while (directory.size() > 1 && directory.endsWith('/'))
        directory.chop(1);
    return directory.endsWith('/') ? directory : directory + '/';
}

QLabel* WrappingLabel(const QString& text, QWidget* parent, const char* objectName) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // Plain text format, so that markup in a translated text is shown as written and never
    // rendered.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* Button(const QString& text, QWidget* parent, const char* objectName) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    return button;
}

QLineEdit* Edit(QWidget* parent, const char* objectName) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    return edit;
}

QHBoxLayout* Indented(QWidget* first, QWidget* second = nullptr) {
    // The first widget takes the spare width (stretch 1); the optional second keeps its natural
    // size.
    auto* row = new QHBoxLayout();
    row->addSpacing(kIndent);
    row->addWidget(first, 1);
    if (second)
        row->addWidget(second);
    return row;
}

QString SuccessText(double seconds) {
    // The elapsed seconds follow in brackets on their own line, formatted by DecimalText with
    // three as its digit argument.
    return QCoreApplication::translate("TfrmKonfig",
                                       "Der Decoder wurde erfolgreich getestet. (Ausgabedaten sind "
                                       "PCM)") +
           "\n\r" + "(" + Q(DecimalText(seconds, 3)) + " s)";
}

QString NotPcmText(uint16_t formatTag) {
    // The tag is printed as four hexadecimal digits, zero-padded and upper-case. For example, 3
    // gives "0x0003" and 65534 gives "0xFFFE".
    return QCoreApplication::translate("TfrmKonfig", "Der Decoder erzeugt kein PCM, Formattag ist "
                                                     "kein WAVE_FORMAT_PCM(0x0001)") +
           " : 0x" + QString("%1").arg(formatTag, 4, 16, QChar('0')).toUpper();
}

QString UnreadableOutputText() {
    return QCoreApplication::translate("TfrmKonfig",
                                       "Die Decoder-Ausgabedatei konnte nicht gelesen werden");
}

// The boxes of a decoder run that ended well, after its header was read: PCM is what the
// fingerprint needs, anything else is named by its format tag.
void ReportDecodedHeader(bool headerRead, const RHeaderinf& header, double seconds,
                         const QString& unreadableText) {
    // There are three outcomes. Plain PCM gives the success text. A header read as WAV but not
    // plain PCM names its format tag. Anything else, meaning no header or another format, gives
    // the caller's unreadable text.
    if (headerRead && IsPlainPcm(header))
        Inform(SuccessText(seconds));
    else if (headerRead && header.FormatReadOk && header.Format == HIF_WAV)
        Fail(NotPcmText(header.Wave.WaveFormatEx.wFormatTag));
    else
        Fail(unreadableText);
}

// A directory of the program's own that goes away with everything in it, whatever happens.
struct TRemovedAtEnd {
    std::string path;
    ~TRemovedAtEnd() {
        std::error_code ignored;
        // The error_code overload of remove_all never throws, so a failed removal is silently
        // dropped instead of escaping the destructor.
        fs::remove_all(path, ignored);
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    // The steady clock is used, so a change of the wall clock during the test cannot distort the
    // measured decoder time.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// TFormHook is a QWidget, not a QDialog. The Dialog flag only sets the window type, and the OK and
// Abort buttons end ShowModal through SetModalResult.
TfrmKonfig::TfrmKonfig(QWidget* parent) : TFormHook(parent, Qt::Dialog) {
    setObjectName("frmKonfig");
    setWindowTitle(tr("Einstellungen"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    layout->addWidget(PageControl, 1);
    CreateDecoderPage();
    CreateCachePage();
    CreateHistoryPage();

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOK = Button(tr("OK"), this, "btnOK");
    btnOK->setDefault(true);
    btnAbbrechen = Button(tr("Abbrechen"), this, "btnAbbrechen");
    buttons->addWidget(btnOK);
    buttons->addWidget(btnAbbrechen);
    layout->addLayout(buttons);
    // anzeigen applies the settings only for kResultOk. Abort, and a close by the frame (result
    // 0), both leave them untouched.
    connect(btnOK, &QPushButton::clicked, this, [this] { SetModalResult(kResultOk); });
    connect(btnAbbrechen, &QPushButton::clicked, this, [this] { SetModalResult(kResultAbort); });

    // the keyboard walks the shown page from top to bottom, then OK and Abort (the controls of
    // the hidden page are skipped)
    QWidget* order[] = {PageControl,
                        rgDefaultDecoder,
                        rgExtDecoder,
                        edtExtDecoderCmd,
                        chkExtDecoderAlleFormate,
                        rgExtDecoderPipeMode,
                        edtExtDecoderPipeParam,
                        rgExtDecoderFileMode,
                        edtextDecoderTempDir,
                        btnTempDirWaehlen,
                        btnTesten,
                        lblffmpegUrl,
                        btnVoreinstellung1,
                        btnVoreinstellung2,
                        edtCacheDir,
                        btnCacheDirWaehlen,
                        btnCacheStandard,
                        btnCacheLeeren,
                        spnCacheMaxSize,
                        spnHistoryMaxAge,
                        btnOK,
                        btnAbbrechen};
    // Each control is chained to the next one. The array holds member pointers that the Create…
    // methods set, so those methods must run before this loop.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TfrmKonfig::CreateDecoderPage() {
    tsDecoder = new QWidget(PageControl);
    tsDecoder->setObjectName("tsDecoder");
    PageControl->addTab(tsDecoder, tr("Akustischer Fingerabdruck"));
    auto* page = new QHBoxLayout(tsDecoder);

    auto* settings = new QVBoxLayout();
    // The settings column and the info panel share the width 3:2.
    page->addLayout(settings, 3);
    // the decoder radio buttons are one group (this page), the two modes another (their box)
    lblDecoderInfo = WrappingLabel(
        tr("Der Decoder wird zum Zugriff auf die Audiodaten der verschiedenen Dateiformate "
           "benötigt. Sie können hier optional einen externen Decoder konfigurieren, der es Ihnen "
           "ermöglicht, weitere Formate zu verarbeiten, die der eingebaute Decoder nicht lesen "
           "kann."),
        tsDecoder, "lblDecoderInfo");
    settings->addWidget(lblDecoderInfo);
    rgDefaultDecoder =
        new QRadioButton(tr("Eingebauten Decoder verwenden (libmpg123 und libsndfile)"), tsDecoder);
    rgDefaultDecoder->setObjectName("rgDefaultDecoder");
    settings->addWidget(rgDefaultDecoder);
    lblDefaultDecoderInfo = WrappingLabel(
        tr("Es werden keine weiteren Einstellungen benötigt: MP3 wird mit libmpg123 gelesen, "
           "WAV, FLAC, Ogg Vorbis und Opus mit libsndfile."),
        tsDecoder, "lblDefaultDecoderInfo");
    settings->addLayout(Indented(lblDefaultDecoderInfo));
    rgExtDecoder = new QRadioButton(tr("Externen Decoder verwenden"), tsDecoder);
    rgExtDecoder->setObjectName("rgExtDecoder");
    settings->addWidget(rgExtDecoder);

    grpExtDecoder = new QGroupBox(tr("Einstellungen für den externen Decoder"), tsDecoder);
    grpExtDecoder->setObjectName("grpExtDecoder");
    settings->addWidget(grpExtDecoder);
    // The stretch after the group box keeps the controls at the top when the page is taller than
    // they need.
    settings->addStretch(1);
    auto* decoder = new QVBoxLayout(grpExtDecoder);
    lblExtDecoderCmd = WrappingLabel(
        tr("Decoderaufruf, verwenden Sie folgende Platzhalter: %i=Eingabedatei %o=Ausgabedatei"),
        grpExtDecoder, "lblExtDecoderCmd");
    decoder->addWidget(lblExtDecoderCmd);
    edtExtDecoderCmd = Edit(grpExtDecoder, "edtExtDecoderCmd");
    lblExtDecoderCmd->setBuddy(edtExtDecoderCmd);
    decoder->addWidget(edtExtDecoderCmd);
    // off: the built-in decoder keeps the formats it reads, several times faster than a process
    chkExtDecoderAlleFormate =
        new QCheckBox(tr("Externen Decoder für alle Formate verwenden"), grpExtDecoder);
    chkExtDecoderAlleFormate->setObjectName("chkExtDecoderAlleFormate");
    decoder->addWidget(chkExtDecoderAlleFormate);

    grpPerformance = new QGroupBox(tr("Performance- und Speichereinstellung"), grpExtDecoder);
    grpPerformance->setObjectName("grpPerformance");
    decoder->addWidget(grpPerformance);
    auto* performance = new QVBoxLayout(grpPerformance);
    rgExtDecoderPipeMode =
        new QRadioButton(tr("Hohe Performance, Decoderdaten im Speicher ablegen"), grpPerformance);
    rgExtDecoderPipeMode->setObjectName("rgExtDecoderPipeMode");
    performance->addWidget(rgExtDecoderPipeMode);
    edtExtDecoderPipeParam = Edit(grpPerformance, "edtExtDecoderPipeParam");
    edtExtDecoderPipeParam->setToolTip(tr("Ausgabeparameter für den Speicher (ersetzt %o)"));
    performance->addLayout(Indented(edtExtDecoderPipeParam));
    rgExtDecoderFileMode = new QRadioButton(
        tr("Niedrige Performance, Decoderdaten auf der Festplatte ablegen"), grpPerformance);
    rgExtDecoderFileMode->setObjectName("rgExtDecoderFileMode");
    performance->addWidget(rgExtDecoderFileMode);
    edtextDecoderTempDir = Edit(grpPerformance, "edtextDecoderTempDir");
    // The temporary directory changes only through btnTempDirWaehlen. An empty edit means the
    // system's temporary directory, and TestFileMode falls back to that same directory.
    edtextDecoderTempDir->setReadOnly(true);
    edtextDecoderTempDir->setToolTip(tr("Verzeichnis für die temporären Decoderdaten"));
    // an empty edit means the system's temporary directory
    edtextDecoderTempDir->setPlaceholderText(Q(GetTempDirectory()));
    btnTempDirWaehlen = Button(tr("Verzeichnis wählen"), grpPerformance, "btnTempDirWaehlen");
    performance->addLayout(Indented(edtextDecoderTempDir, btnTempDirWaehlen));

    auto* testRow = new QHBoxLayout();
    btnTesten = Button(tr("Einstellungen testen"), grpExtDecoder, "btnTesten");
    testRow->addStretch(1);
    testRow->addWidget(btnTesten);
    decoder->addLayout(testRow);

    auto* infoFrame = new QFrame(tsDecoder);
    infoFrame->setObjectName("pnlInfo");
    infoFrame->setFrameShape(QFrame::StyledPanel);
    pnlInfo = infoFrame;
    // The information panel is the right-hand column of the decoder page.
    page->addWidget(pnlInfo, 2);
    auto* info = new QVBoxLayout(pnlInfo);
    pnlffmpeg = new QWidget(pnlInfo);
    pnlffmpeg->setObjectName("pnlffmpeg");
    auto* ffmpeg = new QVBoxLayout(pnlffmpeg);
    ffmpeg->setContentsMargins(0, 0, 0, 12); // its gap to the presets goes with it when hidden
    lblffmpegInfo = WrappingLabel(
        tr("FFmpeg ist ein möglicher externer Decoder. Er ist ebenfalls kostenlos, und mit ihm "
           "arbeiten die Funktionen des akustischen Fingerabdrucks mit nahezu jedem Audio- und "
           "Videoformat."),
        pnlffmpeg, "lblffmpegInfo");
    ffmpeg->addWidget(lblffmpegInfo);
    lblffmpegDownload = new QLabel(tr("FFmpeg Download"), pnlffmpeg);
    lblffmpegDownload->setObjectName("lblffmpegDownload");
    QFont heading = lblffmpegDownload->font();
    heading.setBold(true);
    lblffmpegDownload->setFont(heading);
    ffmpeg->addWidget(lblffmpegDownload);
    // Clicking the download address runs OpenFFmpegDownloadPage, which opens it in the desktop's
    // browser.
    lblffmpegUrl = new TClickArea(kFFmpegDownloadUrl, pnlffmpeg);
    lblffmpegUrl->setObjectName("lblffmpegUrl");
    StyleAsLink(lblffmpegUrl);
    ffmpeg->addWidget(lblffmpegUrl);
    info->addWidget(pnlffmpeg);
    lblVoreinstellungInfo = WrappingLabel(
        tr("Klicken Sie auf den Konfigurationsbutton für den Decoder, alle nötigen Einstellungen "
           "werden damit automatisch eingetragen."),
        pnlInfo, "lblVoreinstellungInfo");
    info->addWidget(lblVoreinstellungInfo);
    // Both preset buttons get their text, or are hidden, in ShowPackagedMode. Only the second one
    // is connected below.
    btnVoreinstellung1 = Button(QString(), pnlInfo, "btnVoreinstellung1");
    info->addWidget(btnVoreinstellung1);
    btnVoreinstellung2 = Button(QString(), pnlInfo, "btnVoreinstellung2");
    info->addWidget(btnVoreinstellung2);
    lblTuningTipp = WrappingLabel(
        tr("Tuning-Tipp: Die hohe Performance (Decoderdaten im Speicher) erspart die temporären "
           "Dateien auf der Festplatte."),
        pnlInfo, "lblTuningTipp");
    info->addWidget(lblTuningTipp);
    info->addStretch(1);

    connect(btnVoreinstellung2, &QPushButton::clicked, this, &TfrmKonfig::ApplyFFmpegPreset);
    connect(btnTempDirWaehlen, &QPushButton::clicked, this, &TfrmKonfig::ChooseTempDirectory);
    connect(lblffmpegUrl, &TClickArea::clicked, this, &TfrmKonfig::OpenFFmpegDownloadPage);
    connect(btnTesten, &QPushButton::clicked, this, &TfrmKonfig::TestDecoder);
}

void TfrmKonfig::CreateCachePage() {
    tsCache = new QWidget(PageControl);
    tsCache->setObjectName("tsCache");
    PageControl->addTab(tsCache, tr("Cache"));
    auto* page = new QVBoxLayout(tsCache);
    lblCacheInfo1 = WrappingLabel(
        tr("Um die Verarbeitung möglichst effizient zu gestalten und den Datenschutz zu "
           "gewährleisten, wird der für die Titelerkennung benötigte Teil der Datenbank "
           "heruntergeladen und ein lokaler Cache angelegt."),
        tsCache, "lblCacheInfo1");
    page->addWidget(lblCacheInfo1);
    lblCacheInfo2 = WrappingLabel(
        tr("Bei dem Cache für die lokale Titelerkennung handelt es sich um temporäre Daten. "
           "Sollten "
           "Sie diesen in ein anderes Verzeichnis verlegen oder Probleme haben, können Sie diesen "
           "jederzeit löschen (zurücksetzen). Beim nächsten Programmlauf wird er automatisch "
           "erneut heruntergeladen."),
        tsCache, "lblCacheInfo2");
    page->addWidget(lblCacheInfo2);
    page->addSpacing(12);

    lblCacheDir = new QLabel(tr("Verzeichnis für die temporären Cache-Dateien:"), tsCache);
    lblCacheDir->setObjectName("lblCacheDir");
    page->addWidget(lblCacheDir);
    auto* directory = new QHBoxLayout();
    edtCacheDir = Edit(tsCache, "edtCacheDir");
    edtCacheDir->setReadOnly(true);
    lblCacheDir->setBuddy(edtCacheDir);
    directory->addWidget(edtCacheDir, 1);
    lblCacheInfo = new QLabel(tsCache);
    lblCacheInfo->setObjectName("lblCacheInfo");
    directory->addWidget(lblCacheInfo);
    page->addLayout(directory);

    auto* buttons = new QHBoxLayout();
    btnCacheDirWaehlen = Button(tr("Verzeichnis wählen"), tsCache, "btnCacheDirWaehlen");
    btnCacheStandard = Button(tr("Standardverzeichnis"), tsCache, "btnCacheStandard");
    btnCacheLeeren = Button(tr("Cacheverzeichnis leeren"), tsCache, "btnCacheLeeren");
    buttons->addWidget(btnCacheDirWaehlen);
    buttons->addWidget(btnCacheStandard);
    buttons->addStretch(1);
    buttons->addWidget(btnCacheLeeren);
    page->addLayout(buttons);

    // A large community need not fit: over the limit the titles most asked for are kept, and the
    // service is asked for the rest.
    auto* limit = new QHBoxLayout();
    lblCacheMaxSize = new QLabel(tr("Größe des Caches höchstens:"), tsCache);
    lblCacheMaxSize->setObjectName("lblCacheMaxSize");
    spnCacheMaxSize = new QSpinBox(tsCache);
    spnCacheMaxSize->setObjectName("spnCacheMaxSize");
    // The range runs from 0 to 1 048 576 MB. At 0 the spin box shows the special text, which means
    // no local cache at all.
    spnCacheMaxSize->setRange(0, 1024 * 1024);
    spnCacheMaxSize->setSuffix(tr(" MB"));
    spnCacheMaxSize->setSpecialValueText(tr("kein Cache, alles beim Service suchen"));
    lblCacheMaxSize->setBuddy(spnCacheMaxSize);
    limit->addWidget(lblCacheMaxSize);
    limit->addWidget(spnCacheMaxSize);
    limit->addStretch(1);
    page->addLayout(limit);
    page->addStretch(1);

    connect(btnCacheDirWaehlen, &QPushButton::clicked, this, &TfrmKonfig::ChooseCacheDirectory);
    connect(btnCacheStandard, &QPushButton::clicked, this, &TfrmKonfig::SetDefaultCacheDirectory);
    connect(btnCacheLeeren, &QPushButton::clicked, this, &TfrmKonfig::ClearCache);
}

void TfrmKonfig::CreateHistoryPage() {
    tsHistory = new QWidget(PageControl);
    tsHistory->setObjectName("tsHistory");
    PageControl->addTab(tsHistory, tr("Änderungsverlauf"));
    auto* page = new QVBoxLayout(tsHistory);
    lblHistoryInfo = WrappingLabel(
        tr("Jede Änderung an Ihren Dateien wird im Änderungsverlauf festgehalten, damit Sie sie "
           "rückgängig machen können (Menü „Programm“, „Änderungsverlauf…“). Dort können Sie den "
           "Verlauf auch leeren. Ältere Einträge werden beim Start und beim Übernehmen dieser "
           "Einstellung gelöscht; 0 bewahrt sie auf, bis Sie den Verlauf leeren."),
        tsHistory, "lblHistoryInfo");
    page->addWidget(lblHistoryInfo);
    page->addSpacing(12);
    auto* row = new QHBoxLayout();
    lblHistoryMaxAge = new QLabel(tr("Änderungen aufbewahren für höchstens:"), tsHistory);
    lblHistoryMaxAge->setObjectName("lblHistoryMaxAge");
    spnHistoryMaxAge = new QSpinBox(tsHistory);
    spnHistoryMaxAge->setObjectName("spnHistoryMaxAge");
    // The range runs from 0 to 36500 days, and 0 is shown as unlimited. ApplyToSettings passes the
    // value to SetJournalMaxAgeDays.
    spnHistoryMaxAge->setRange(0, 36500);
    spnHistoryMaxAge->setSuffix(tr(" Tage"));
    spnHistoryMaxAge->setSpecialValueText(tr("unbegrenzt"));
    lblHistoryMaxAge->setBuddy(spnHistoryMaxAge);
    row->addWidget(lblHistoryMaxAge);
    row->addWidget(spnHistoryMaxAge);
    row->addStretch(1);
    page->addLayout(row);
    page->addStretch(1);
}

// ---- showing and taking over ------------------------------------------------------------------

void TfrmKonfig::ShowPackagedMode() {
    // one system, one word size: the 32-bit preset has no counterpart here
    btnVoreinstellung1->hide();
    // The packaged mode chooses the wording of the preset button and hides the FFmpeg download
    // panel, because a package brings its own decoder.
    const bool packaged = IsPackagedMode();
    // a package brings its decoder along; there is nothing to download
    btnVoreinstellung2->setText(packaged ? tr("Voreinstellungen anwenden")
                                         : tr("Voreinstellungen für FFmpeg anwenden"));
    pnlffmpeg->setVisible(!packaged);
}

void TfrmKonfig::LoadFromSettings() {
    // The window always opens on the decoder page, whichever page was shown when it last closed.
    PageControl->setCurrentIndex(0);
    ShowPackagedMode();
    // The decoder choices are enabled again at every showing. Checking one radio button unchecks
    // its sibling: the two decoders share this page as parent, and the two modes share their group
    // box.
    for (QWidget* control :
         {static_cast<QWidget*>(rgDefaultDecoder), static_cast<QWidget*>(lblDefaultDecoderInfo),
          static_cast<QWidget*>(rgExtDecoder), static_cast<QWidget*>(rgExtDecoderPipeMode),
          static_cast<QWidget*>(rgExtDecoderFileMode)})
        control->setEnabled(true);
    (ExtDecoderVerwenden ? rgExtDecoder : rgDefaultDecoder)->setChecked(true);
    (ExtDecoderPipeModus ? rgExtDecoderPipeMode : rgExtDecoderFileMode)->setChecked(true);
    // Stored values are trimmed when shown, and ApplyToSettings trims them again when it stores
    // them.
    edtExtDecoderCmd->setText(Q(ExtDecoderCMD).trimmed());
    chkExtDecoderAlleFormate->setChecked(ExtDecoderAlleFormate);
    edtExtDecoderPipeParam->setText(Q(ExtDecoderPipeoutParam).trimmed());
    edtextDecoderTempDir->setText(Q(ExtDecoderTempDir).trimmed());
    edtCacheDir->setText(Q(CachePath).trimmed());
    spnCacheMaxSize->setValue(CacheMaxSizeMB);
    // The size label follows the cache directory just loaded into the edit.
    RefreshCacheSize();
    spnHistoryMaxAge->setValue(JournalMaxAgeDays());
}

void TfrmKonfig::ApplyToSettings() const {
    // The method is const because it only reads the controls. Everything it changes is global
    // program state.
    ExtDecoderVerwenden = rgExtDecoder->isChecked();
    ExtDecoderPipeModus = rgExtDecoderPipeMode->isChecked();
    ExtDecoderCMD = Trimmed(edtExtDecoderCmd);
    ExtDecoderAlleFormate = chkExtDecoderAlleFormate->isChecked();
    ExtDecoderPipeoutParam = Trimmed(edtExtDecoderPipeParam);
    ExtDecoderTempDir = Trimmed(edtextDecoderTempDir);
    // OK is a choice, also of the built-in decoder: no later start replaces it by the preset
    DecoderSettingsChosen = true;
    CachePath = Trimmed(edtCacheDir);
    CacheMaxSizeMB = spnCacheMaxSize->value();
    SetJournalMaxAgeDays(spnHistoryMaxAge->value());
}

bool TfrmKonfig::anzeigen() {
    LoadFromSettings();
    // The window is centred only over an owner that is visible; otherwise the window system places
    // it. The resize comes first, so the width and height used for centring are at least the
    // minimum.
    if (QWidget* owner = parentWidget(); owner && owner->isVisible()) {
        resize(size().expandedTo(minimumSize()));
        move(owner->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    btnOK->setFocus();
    // Any result other than OK, including 0 from a close by the frame, leaves the settings as they
    // were.
    if (ShowModal() != kResultOk)
        return false;
    ApplyToSettings();
    return true;
}

// Not a QDialog: Enter and Escape are handled here. Enter on a focused button presses that button,
// anywhere else it is OK.
void TfrmKonfig::keyPressEvent(QKeyEvent* event) {
    // While a decoder test runs, every key is swallowed, Escape and Enter included. This keeps the
    // window from ending while the job still has to report into it.
    if (testRunning) {
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        btnAbbrechen->click();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on a disabled button, or on a control that is not a button, presses OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
            button->click();
        else
            btnOK->click();
        return;
    default:
        // Other keys go to TFormHook. Its own Escape handling is never reached here, because
        // Escape was already taken above.
        TFormHook::keyPressEvent(event);
    }
}

void TfrmKonfig::closeEvent(QCloseEvent* event) {
    // the decoder test's results still have to come back into this window
    if (testRunning) {
        // The event is ignored and TFormHook's closeEvent is skipped, so the modal loop keeps
        // running.
        event->ignore();
        return;
    }
    TFormHook::closeEvent(event);
}

// ---- decoder ----------------------------------------------------------------------------------

void TfrmKonfig::ApplyFFmpegPreset() {
    // The preset fills in the command line and the pipe parameter, and selects the external
    // decoder in pipe mode. It leaves the temporary directory and the all-formats box as they are.
    edtExtDecoderCmd->setText(Q(FFmpegPresetCmd(GetProgramFiles64Directory())));
    edtExtDecoderPipeParam->setText(kFFmpegPresetPipeOutParam);
    rgExtDecoder->setChecked(true);
    rgExtDecoderPipeMode->setChecked(true);
    Inform(tr("Aufruf für Decoder/Encoder wurde eingefügt. Nach der Installation des externen "
              "Decoders sollten Sie die Konfiguration über den Button \"Einstellungen testen\" "
              "überprüfen."));
}

void TfrmKonfig::ChooseTempDirectory() {
    const QString current = edtextDecoderTempDir->text();
    // The hint shows the current directory before the chooser opens. With an empty edit, %1 stays
    // empty.
    Inform(tr("Tuning-Tipp: Legen Sie diesen Pfad auf ein möglichst schnelles lokales Laufwerk, "
              "damit die Verarbeitung nicht durch langsame Festplattenzugriffe für temporäre "
              "Decoderdaten ausgebremst wird. Derzeit konfiguriert ist %1")
               .arg(current));
    const QString chosen = UiDialogs().ChooseDirectory(this, tr("Verzeichnis wählen"), current);
    // A cancelled chooser returns an empty string, and the edit keeps its text.
    if (!chosen.isEmpty())
        edtextDecoderTempDir->setText(WithTrailingDelimiter(chosen));
}

void TfrmKonfig::OpenFFmpegDownloadPage() {
    QString error;
    if (!UiDialogs().OpenUrl(QUrl(kFFmpegDownloadUrl), error))
        Warn(error);
}

void TfrmKonfig::TestDecoder() {
    Inform(tr("Bitte wählen Sie eine Mediendatei eines beliebigen Formates, um den Decoder zu "
              "testen"));
    // The request to pick a file is shown before this check, so the user sees it even when no
    // command is configured.
    if (Trimmed(edtExtDecoderCmd).empty()) {
        Inform(tr("Kein externer Decoder konfiguriert"));
        return;
    }
    const QString file = UiDialogs().ChooseOpenFile(this, tr("Mediendatei zum Testen wählen"),
                                                    QString(), tr("Audio-/Videodateien") + " (*)");
    // A cancelled file choice ends the test silently.
    if (file.isEmpty())
        return;
    // Errors raised while preparing the test, such as a broken template or a failed mkdtemp, are
    // caught here. Failures inside the job are reported by RunWithoutFreezing. With neither mode
    // checked, nothing runs.
    try {
        if (rgExtDecoderFileMode->isChecked())
            TestFileMode(Std(file));
        else if (rgExtDecoderPipeMode->isChecked())
            TestPipeMode(Std(file));
    } catch (const std::exception& error) {
        Warn(tr("Fehler beim Ausführen des Befehls: ") + Q(error.what()));
    }
}

void TfrmKonfig::TestFileMode(const std::string& inputFile) {
    std::string directory = Trimmed(edtextDecoderTempDir);
    // A directory that is named but missing stops the test with a warning. An empty one means the
    // system's temporary directory.
    if (!directory.empty() && !IsDirectory(directory)) {
        Warn(tr("Das angegebene Verzeichnis %1 existiert nicht!").arg(Q(directory)));
        return;
    }
    if (directory.empty())
        directory = GetTempDirectory();
    // Trailing slashes are removed, but "/" is kept. The root then produces "/verocantine-…"
    // rather than "//verocantine-…".
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    // "TestOut.Wav" goes into a directory of this test's own: in a shared temporary directory a
    // file or link of that name left by someone else could otherwise be overwritten through, or
    // be read as if this decoder had written it.
    std::string privateDirectory =
        (directory == "/" ? "" : directory) + "/verocantine-decodertest-XXXXXX";
    // mkdtemp replaces the XXXXXX in the string's own buffer, which data() makes writable, and
    // creates the directory with owner-only permissions. On failure, errno names the reason.
    if (::mkdtemp(privateDirectory.data()) == nullptr)
        throw std::runtime_error(directory + ": " + std::strerror(errno));
    // removed when the test has ended, whichever way
    auto removePrivateDirectory =
        std::shared_ptr<TRemovedAtEnd>(new TRemovedAtEnd{privateDirectory});
    const std::string outputFile = privateDirectory + "/TestOut.Wav";

    std::vector<std::string> arguments;
    std::string errorText;
    // The template's %i becomes the chosen file and %o the output file inside the private
    // directory, giving the argument list.
    if (!ExpandCommandTemplate(Trimmed(edtExtDecoderCmd), inputFile, outputFile, arguments,
                               errorText))
        throw std::runtime_error(errorText); // the command line itself is broken
    struct RRun {
        bool decoded = false;
        double seconds = 0;
        std::string errorText;
    };
    // The run record is shared, so the worker thread writes it and the continuation reads it after
    // the job has ended.
    auto run = std::make_shared<RRun>();
    RunWithoutFreezing(
        [run, arguments] {
            const auto start = std::chrono::steady_clock::now();
            // The run is bounded by kTestTimeoutMs. The measured seconds cover the whole process
            // run, start included.
            run->decoded = ExecuteProcess(arguments, run->errorText, kTestTimeoutMs);
            run->seconds = SecondsSince(start);
        },
        [this, run, outputFile, removePrivateDirectory] {
            // This continuation holds a copy of removePrivateDirectory, so the private directory
            // outlives the report. If nothing starts, the local copy removes it as soon as the
            // method returns or throws.
            if (!run->decoded) {
                Inform(tr("Decodierfehler") + "\n\r" + Q(run->errorText));
            } else {
                RHeaderinf header;
                bool headerRead = false;
                try {
                    // ReadFrameHeader may throw when the decoder wrote no file. That counts as an
                    // unreadable output.
                    headerRead = TMediaInfo::ReadFrameHeader(outputFile, false, false, {}, header);
                } catch (const std::exception&) {
                    headerRead = false; // no output file at all
                }
                ReportDecodedHeader(headerRead, header, run->seconds, UnreadableOutputText());
            }
            std::error_code error;
            // symlink_status checks the name itself, so a link would be removed and not its
            // target. A missing file is not reported; only a failed removal warns.
            if (fs::exists(fs::symlink_status(outputFile, error)) && !fs::remove(outputFile, error))
                Warn(tr("Fehler beim Löschen der temporären Datei"));
        });
}

void TfrmKonfig::TestPipeMode(const std::string& inputFile) {
    std::vector<std::string> arguments;
    std::string errorText;
    // In pipe mode the pipe parameter takes the place of %o, so the decoder's output comes back
    // over the pipe instead of into a file.
    if (!ExpandCommandTemplate(Trimmed(edtExtDecoderCmd), inputFile,
                               Trimmed(edtExtDecoderPipeParam), arguments, errorText))
        throw std::runtime_error(errorText);

    struct RRun {
        std::stringstream output;
        std::stringstream errors;
        bool decoded = false;
        double seconds = 0;
    };
    auto run = std::make_shared<RRun>();
    RunWithoutFreezing(
        [run, arguments] {
            const auto start = std::chrono::steady_clock::now();
            // Output and error text are collected in memory. The output is capped at
            // kTestMaxOutputSize.
            run->decoded = ExecuteProcessPiped(arguments, run->output, run->errors, kTestTimeoutMs,
                                               kTestMaxOutputSize);
            run->seconds = SecondsSince(start);
        },
        [this, run] { ReportPipedRun(run->decoded, run->output, run->errors, run->seconds); });
}

void TfrmKonfig::ReportPipedRun(bool decoded, std::stringstream& output, std::stringstream& errors,
                                double seconds) {
    if (!decoded) {
        QString text = tr("Decodierfehler");
        // The decoder's error lines are added only when its error stream holds anything.
        if (PcmStreamSize(errors) > 0)
            text += "\n\r" + Q(JoinedDecoderErrorLines(errors));
        Inform(text);
        return;
    }
    // A run that ended well but produced no bytes fails with "(size=0)", before any header parse
    // is tried.
    if (PcmStreamSize(output) == 0) {
        Fail(UnreadableOutputText() + "\n\r" + "(size=0)");
        return;
    }
    RHeaderinf header;
    // The WAV header is read straight from the captured output stream.
    const bool headerRead = TMediaInfoWAV::ReadFrameHeaderWAV(output, header);
    ReportDecodedHeader(headerRead, header, seconds,
                        UnreadableOutputText() + "\n\r" + " (readheader)");
}

void TfrmKonfig::RunWithoutFreezing(std::function<void()> work, std::function<void()> then) {
    // testRunning is set before the job starts. From then on keyPressEvent and closeEvent refuse
    // to end the window.
    testRunning = true;
    // The focused control is held by a QPointer, because it may be deleted while the job runs. In
    // that case focus is not restored.
    QPointer<QWidget> focused = focusWidget();
    PageControl->setEnabled(false);
    btnOK->setEnabled(false);
    btnAbbrechen->setEnabled(false);
    // The wait cursor is paired with restoreOverrideCursor in the continuation, which runs whether
    // the work succeeded or threw.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // the window repaints and timers run; its controls are disabled and Escape, Enter and the
    // frame's close are refused until the result is here
    TBackgroundJob::Start(this, std::move(work),
                          [this, focused, then = std::move(then)](TJobResult<void>& result) {
                              QApplication::restoreOverrideCursor();
                              PageControl->setEnabled(true);
                              btnOK->setEnabled(true);
                              btnAbbrechen->setEnabled(true);
                              if (focused)
                                  focused->setFocus();
                              // Controls and testRunning are restored before then() runs, so the
                              // window works again once the report's message box is answered.
                              testRunning = false;
                              try {
                                  // Get rethrows an exception raised by the work, and then() is
                                  // skipped. Errors from the work and from then() end in the same
                                  // warning.
                                  result.Get();
                                  then();
                              } catch (const std::exception& error) {
                                  Warn(tr("Fehler beim Ausführen des Befehls: ") + Q(error.what()));
                              }
                              // The signal is emitted after every test, whether it failed or
                              // succeeded, and only after its message box has been answered.
                              emit DecoderTestFinished();
                          });
}

// ---- cache ------------------------------------------------------------------------------------

void TfrmKonfig::RefreshCacheSize() {
    // The size shown is that of the directory in the edit, which may differ from the saved
    // CachePath until OK.
    lblCacheInfo->setText(Q(CacheFilesSize(Trimmed(edtCacheDir))));
}

void TfrmKonfig::ChooseCacheDirectory() {
    const QString chosen =
        UiDialogs().ChooseDirectory(this, tr("Verzeichnis wählen"), edtCacheDir->text());
    if (!chosen.isEmpty())
        edtCacheDir->setText(WithTrailingDelimiter(chosen));
    // The size is refreshed even when the chooser was cancelled.
    RefreshCacheSize();
}

void TfrmKonfig::SetDefaultCacheDirectory() {
    // The default directory is the writable start path followed by "/Cache/".
    edtCacheDir->setText(Q(startpfad_write + "/Cache/"));
    RefreshCacheSize();
}

void TfrmKonfig::ClearCache() {
    const TMsgAnswer answer = ShowMessage(
        TMsgKind::Confirmation, TMsgButtons::YesNo,
        Std(tr("Wollen Sie den lokalen Cache jetzt löschen? Er muss dann bei der nächsten "
               "Programmausführung neu aufgebaut/heruntergeladen werden.")));
    if (answer == TMsgAnswer::Yes) {
        // The files cleared are those in the edit's directory, which may not yet be the saved
        // cache path. A partial failure asks for a restart.
        if (ClearCacheFiles(Trimmed(edtCacheDir)))
            Inform(tr("Cache erfolgreich gelöscht"));
        else
            Inform(tr("Cache konnte nicht vollständig gelöscht werden. Bitte starten Sie das "
                      "Programm neu und versuchen Sie es erneut."));
    }
    // The size is refreshed whether the user answered yes or no.
    RefreshCacheSize();
}
