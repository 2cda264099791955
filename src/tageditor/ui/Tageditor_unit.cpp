/*
 * Builds a modal window for one media file or a list of files. It shows the file's format header,
 * its two tag kinds, extra raw tags, covers, a rating and groups, and writes edits back to the
 * file. The constructor builds the pages and the info column once; anzeigen opens a file or a
 * list, and RunWork runs each read or write as a background job whose completion callback fills or
 * updates the controls. Both tag kinds are edited through one TTagFieldModel, with one table view
 * per column. OkClick writes only when fModified is set, and fTagsSaved and fFileChanged decide
 * the outcome returned after ShowModal. fWorking, set while a job runs, blocks closing and makes
 * the destructor wait.
 */
#include "Tageditor_unit.h"

#include "afpidentify_unit.h"
#include "backgroundjob_unit.h"
#include "change_journal_unit.h"
#include "filetype_unit.h"
#include "language_unit.h"
#include "mcutil_unit.h"
#include "mediainfo_unit.h"
#include "messagebox_unit.h"
#include "os_api_unit.h"
#include "qtbridge_unit.h"
#include "tag_advanced_unit.h"
#include "tag_edit_unit.h"
#include "tag_field_model_unit.h"
#include "tag_simple_unit.h"
#include "tageditor_text_unit.h"
#include "translate_unit.h"
#include "unicode_util_unit.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <tuple>

// The pictures of this folder live in a static library: their resource is registered by hand (at
// global scope, where the macro declares the resource's initialiser).
static void InitTageditorResources() {
    Q_INIT_RESOURCE(tageditor_ui);
}

// The picture of the cover page: kept in proportion, as large as the frame allows.
class TCoverView : public QWidget {
public:
    // The 120-pixel minimum keeps some picture area when the cover group is squeezed; the
    // Expanding policy lets the view take the stretch the cover layout gives it.
    explicit TCoverView(QWidget* parent) : QWidget(parent) {
        setMinimumSize(120, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // A null image hides the whole view, so an empty or unreadable cover leaves no blank frame;
    // update() schedules the repaint for the new picture.
    void SetImage(const QImage& image) {
        fImage = image;
        setVisible(!image.isNull());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (fImage.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // scaled with KeepAspectRatio gives the largest size that fits inside the widget: a
        // 600x300 picture in a 200x200 view becomes 200x100.
        QSize size = fImage.size().scaled(this->size(), Qt::KeepAspectRatio);
        // Centres the picture: the 200x100 size in a 200x200 view starts at (0, 50), which leaves
        // equal bands above and below.
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           size);
        painter.drawImage(target, fImage);
    }

private:
    // Kept so paintEvent can redraw at any widget size without the caller sending the picture
    // again.
    QImage fImage;
};

namespace {
// The save progress shown last; kept from one save to the next, as one editor is open at a time.
int lastPercentage = 0;

// Text passes between Qt and the std::string used by the tag classes as UTF-8 in both directions
// (toStdString and fromStdString).
std::string Std(const QString& text) {
    return text.toStdString();
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A read-only value field: mouse selection lets the user copy a shown value although the label
// takes no edits.
QLabel* ValueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Returns the same pointer, so creating, naming and storing a widget fit in one expression.
template <class T> T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Auto-raise draws the button flat until hovered; the tooltip carries the text that the icon does
// not show.
QToolButton* IconButton(QWidget* parent, const char* name, const QString& icon,
                        const QString& tip) {
    auto* button = Named(new QToolButton(parent), name);
    button->setIcon(QIcon(icon));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

// Goes through QObject::tr, so both words follow the loaded translation.
QString YesNo(bool value) {
    return value ? QObject::tr("Ja") : QObject::tr("Nein");
}
} // namespace

// Order matters here: BuildWindow creates every widget and the field model before ConnectChanges
// wires the model's signals to the views, and BlankAll needs the pages, labels and group boxes to
// exist. Both tag objects are owned by the window and are reused for each file it shows.
TTageditor::TTageditor(QWidget* parent)
    : TFormHook(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                            Qt::WindowCloseButtonHint),
      fTagS(std::make_unique<TSimpleTag>()), fTagA(std::make_unique<TAdvancedTag>()) {
    // Registered before BuildWindow, because the icon buttons load their pictures from the
    // ":/tageditor/" resource paths.
    InitTageditorResources();
    setObjectName("Tageditor");
    BuildWindow();
    ConnectChanges();
    // Drives MarqueeTick four times a second (250 ms). Open starts it for a single file; Finish
    // and closeEvent stop it.
    fMarquee = new QTimer(this);
    fMarquee->setInterval(250);
    connect(fMarquee, &QTimer::timeout, this, &TTageditor::MarqueeTick);
    SetCaption();
    BlankAll();
}

// The wait runs in the destructor body, before the member unique_ptrs free fTagS and fTagA,
// because members are destroyed only after the body ends. fWorking is true only between RunWork
// and its completion callback.
TTageditor::~TTageditor() {
    // A load or a write still running uses the tag objects.
    if (fWorking)
        TBackgroundJob::WaitForAll();
}

void TTageditor::BuildWindow() {
    setMinimumSize(681, 551);

    // file name and renaming
    GroupBox_scrollname = Named(new QGroupBox(this), "GroupBox_scrollname");
    // The Ignored horizontal policy lets the label be narrower than its text, so a long path
    // cannot widen the window; ShowFileName scrolls the text instead.
    scrollname = Named(new QLabel("--", GroupBox_scrollname), "scrollname");
    scrollname->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scrollname->setCursor(Qt::PointingHandCursor);
    auto* nameLayout = new QHBoxLayout(GroupBox_scrollname);
    nameLayout->setContentsMargins(4, 2, 4, 2);
    nameLayout->addWidget(scrollname);
    // Both the box and the label are filtered, so a click anywhere on the name area opens
    // PopupMenu_Dateiname (see eventFilter).
    GroupBox_scrollname->installEventFilter(this);
    scrollname->installEventFilter(this);
    aendern = Named(new QPushButton(tr("Ändern"), this), "aendern");
    PopupMenu_Dateiname = Named(new QMenu(this), "PopupMenu_Dateiname");
    connect(PopupMenu_Dateiname->addAction(tr("Dateiname in die Zwischenablage kopieren")),
            &QAction::triggered, this, &TTageditor::inzwablageClick);

    PopupMenuSprache = Named(new QMenu(this), "PopupMenuSprache");
    // Each action captures its code by value. The last entry passes an empty QString, and that
    // empty code is what LanguageChoice receives for the reset action.
    for (const auto& [name, text, code] : {std::tuple{"mnuDE", tr("DE"), QString("DE")},
                                           std::tuple{"mnuEN", tr("EN"), QString("EN")},
                                           std::tuple{"mnuReset", tr("Zurücksetzen"), QString()}}) {
        QAction* action = PopupMenuSprache->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, code] { LanguageChoice(code); });
    }
    PopupMenuSprache->addSeparator();

    // The name box takes all spare width (stretch 1); the button keeps its size hint.
    auto* top = new QHBoxLayout;
    top->addWidget(GroupBox_scrollname, 1);
    top->addWidget(aendern);

    PageControl_Tageditor = Named(new QTabWidget(this), "PageControl_Tageditor");
    // One model serves both field pages, so it must exist before BuildFieldPage sets it on each
    // view.
    fFields = new TTagFieldModel(this);
    // Each BuildFieldPage call also stores its widgets in the matching member set, and
    // ConnectChanges and LockArea later read fTagView, fSimpleView, gb_Tag and
    // gb_tagabwaertskompatibel from those members.
    Tab_Tag = BuildFieldPage(true);
    Tab_TagExt = BuildMoreTagsPage();
    Tab_Cover = BuildCoverPage();
    Tab_TagAbwaertskompatibel = BuildFieldPage(false);
    PageControl_Tageditor->addTab(Tab_Tag, tr("Tag"));
    PageControl_Tageditor->addTab(Tab_TagExt, tr("Tag (weitere)"));
    PageControl_Tageditor->addTab(Tab_Cover, tr("Cover"));
    PageControl_Tageditor->addTab(Tab_TagAbwaertskompatibel, tr("Abwärtskompatibler Tag"));

    auto* middle = new QHBoxLayout;
    middle->addWidget(PageControl_Tageditor, 1);
    middle->addWidget(BuildInfoColumn());

    Abbruch = Named(new QPushButton(tr("Abbruch"), this), "Abbruch");
    abspielen = Named(new QPushButton(tr("Abspielen"), this), "abspielen");
    c_unicodetagserzeugen = Named(new QCheckBox(tr("Unicode-Tags"), this), "c_unicodetagserzeugen");
    // Checked by default. WriteTags passes this state to the extended tag's save, and
    // WriteManyFiles sends its inverse as edits.ansi.
    c_unicodetagserzeugen->setChecked(true);
    Ok = Named(new QPushButton(tr("Ok"), this), "Ok");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Abbruch);
    bottom->addWidget(abspielen);
    bottom->addStretch(1);
    bottom->addWidget(c_unicodetagserzeugen);
    bottom->addWidget(Ok);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    // the busy panel floats over the middle of the window
    savemessage_panel = Named(new QFrame(this), "savemessage_panel");
    savemessage_panel->setFrameShape(QFrame::Box);
    savemessage_panel->setAutoFillBackground(true);
    savemessage_label_bittewarten = Named(new QLabel(tr("- Bitte warten -"), savemessage_panel),
                                          "savemessage_label_bittewarten");
    savemessage_label_dyn = Named(new QLabel(savemessage_panel), "savemessage_label_dyn");
    for (QLabel* label : {savemessage_label_bittewarten, savemessage_label_dyn})
        label->setAlignment(Qt::AlignCenter);
    QFont bold = savemessage_label_bittewarten->font();
    bold.setBold(true);
    savemessage_label_bittewarten->setFont(bold);
    auto* panelLayout = new QVBoxLayout(savemessage_panel);
    panelLayout->setContentsMargins(16, 12, 16, 12);
    panelLayout->addWidget(savemessage_label_bittewarten);
    panelLayout->addWidget(savemessage_label_dyn);
    savemessage_panel->hide();

    // the language menu belongs to the window and its boxes
    for (QWidget* widget : std::initializer_list<QWidget*>{this, MP3Infobox, GroupBox1, gb_wertung,
                                                           PageControl_Tageditor}) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, widget](const QPoint& position) { ShowLanguageMenu(widget, position); });
    }

    connect(Ok, &QPushButton::clicked, this, &TTageditor::OkClick);
    connect(Abbruch, &QPushButton::clicked, this, &TTageditor::AbbruchClick);
    connect(aendern, &QPushButton::clicked, this, &TTageditor::aendernClick);
    connect(abspielen, &QPushButton::clicked, this, &TTageditor::abspielenClick);
    // Ok is the default button. For the group combo's line edit, eventFilter catches Return and
    // adds a group instead.
    Ok->setDefault(true);
    // Only these pairs are reordered; the other widgets keep Qt's default focus order, which
    // follows creation order.
    setTabOrder(aendern, PageControl_Tageditor);
    setTabOrder(Abbruch, abspielen);
    setTabOrder(abspielen, c_unicodetagserzeugen);
    setTabOrder(c_unicodetagserzeugen, Ok);
}

// Builds one of the two field pages: advanced selects the extended column and the extended member
// set, otherwise the simple ones. Both pages show the same model rows, so a field's two values sit
// in one row, each in its own column.
QWidget* TTageditor::BuildFieldPage(bool advanced) {
    auto* page = Named(new QWidget, advanced ? "Tab_Tag" : "Tab_TagAbwaertskompatibel");
    auto* box = Named(new QGroupBox(page), advanced ? "gb_Tag" : "gb_tagabwaertskompatibel");
    auto* typeLabel = ValueLabel(box, advanced ? "Tag2typvers" : "Tag1typvers");
    auto* caption = new QLabel(tr("Tag:"), box);
    caption->setBuddy(typeLabel);
    auto* top = new QHBoxLayout;
    top->addWidget(caption);
    top->addWidget(typeLabel, 1);

    // the fields of this tag: one column of the model, the labels beside it
    auto* view = Named(new QTableView(box), advanced ? "Tag2Felder" : "Tag1Felder");
    view->setModel(fFields);
    view->setItemDelegate(new TTagFieldDelegate(view));
    // Every column except this page's own is hidden, so the two views show different columns of
    // the same rows. Rows are hidden per page later, in the modelReset handler set up by
    // ConnectChanges.
    const int shown = advanced ? TTagFieldModel::ExtendedColumn : TTagFieldModel::SimpleColumn;
    for (int column = 0; column < TTagFieldModel::ColumnCount; ++column)
        view->setColumnHidden(column, column != shown);
    view->horizontalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is fixed at the window font's height plus 8 pixels, so rows do not resize to
    // their content.
    view->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 8);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts on any trigger, including one click or typing. Tab-key navigation is off, so
    // Tab moves focus out of the table instead of between cells.
    view->setEditTriggers(QAbstractItemView::AllEditTriggers);
    view->setTabKeyNavigation(false);
    view->setWordWrap(false);
    (advanced ? fTagView : fSimpleView) = view;

    auto* swap = IconButton(box, advanced ? "btntauschenadvanced" : "btntauschentagsimple",
                            ":/tageditor/swap.svg", tr("Titel und Artist tauschen"));
    auto* album = IconButton(box, advanced ? "btnAlbzuTagadvanced" : "btnAlbzuTagsimple",
                             ":/tageditor/folder.svg", tr("Album aus dem Verzeichnisnamen"));
    auto* fromName = Named(new QPushButton(tr("Aus Dateiname"), box),
                           advanced ? "btnDateinameZuTagAdvanced" : "btnDateinameZuTagSimple");
    auto* copy =
        Named(new QPushButton(advanced ? tr("Kopiere zu komp. Tag") : tr("Kopiere zu Tag"), box),
              advanced ? "ID3v2ID3v1" : "ID3v1ID3v2");
    auto* remove = Named(new QPushButton(tr("Löschen"), box),
                         advanced ? "btnloescheadvancedtag" : "btnloeschesimpletag");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(swap);
    buttons->addWidget(album);
    buttons->addWidget(fromName);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(remove);

    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(6, 6, 6, 6);
    boxLayout->setSpacing(4);
    boxLayout->addLayout(top);
    boxLayout->addWidget(view, 1);
    boxLayout->addLayout(buttons);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(box);

    // The local widgets go into this page's own members. Only the copy buttons get named slots;
    // the other four buttons share the lambdas below, which pass advanced.
    if (advanced) {
        gb_Tag = box;
        Tag2typvers = typeLabel;
        btntauschenadvanced = swap;
        btnAlbzuTagadvanced = album;
        btnDateinameZuTagAdvanced = fromName;
        ID3v2ID3v1 = copy;
        btnloescheadvancedtag = remove;
        connect(copy, &QPushButton::clicked, this, &TTageditor::ID3v2ID3v1Click);
    } else {
        gb_tagabwaertskompatibel = box;
        Tag1typvers = typeLabel;
        btntauschentagsimple = swap;
        btnAlbzuTagsimple = album;
        btnDateinameZuTagSimple = fromName;
        ID3v1ID3v2 = copy;
        btnloeschesimpletag = remove;
        connect(copy, &QPushButton::clicked, this, &TTageditor::ID3v1ID3v2Click);
    }
    // Each lambda captures advanced by value, so each page's buttons act on that page's own column
    // of the model.
    connect(swap, &QToolButton::clicked, this, [this, advanced] { TitelArtistTauschen(advanced); });
    connect(album, &QToolButton::clicked, this,
            [this, advanced] { AlbumAusVerzeichnis(advanced); });
    connect(fromName, &QPushButton::clicked, this, [this, advanced] { DateinameZuTag(advanced); });
    connect(remove, &QPushButton::clicked, this, [this, advanced] { TagLoeschen(advanced); });
    return page;
}

// The extra raw tags are listed here without in-place editing; a double-click goes to
// lbmoretagsDblClick.
QWidget* TTageditor::BuildMoreTagsPage() {
    auto* page = Named(new QWidget, "Tab_TagExt");
    gb_TagExt = Named(new QGroupBox(page), "gb_TagExt");
    lbmoretags = Named(new QListWidget(gb_TagExt), "lbmoretags");
    auto* boxLayout = new QVBoxLayout(gb_TagExt);
    boxLayout->setContentsMargins(6, 6, 6, 6);
    boxLayout->addWidget(lbmoretags);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(gb_TagExt);
    connect(lbmoretags, &QListWidget::itemDoubleClicked, this, &TTageditor::lbmoretagsDblClick);
    return page;
}

QWidget* TTageditor::BuildCoverPage() {
    auto* page = Named(new QWidget, "Tab_Cover");
    gb_cover = Named(new QGroupBox(page), "gb_cover");
    cbxCover = Named(new QComboBox(gb_cover), "cbxCover");
    imgCoverView = Named(new TCoverView(gb_cover), "imgCoverView");
    btnCoverhinzufuegen = Named(new QPushButton(tr("hinzufügen"), gb_cover), "btnCoverhinzufuegen");
    btnCoverspeichernunter =
        Named(new QPushButton(tr("Exportieren"), gb_cover), "btnCoverspeichernunter");
    btnCoverAlleLoeschen =
        Named(new QPushButton(tr("Alle Löschen"), gb_cover), "btnCoverAlleLoeschen");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnCoverhinzufuegen);
    buttons->addWidget(btnCoverspeichernunter);
    buttons->addStretch(1);
    buttons->addWidget(btnCoverAlleLoeschen);
    auto* boxLayout = new QVBoxLayout(gb_cover);
    boxLayout->setContentsMargins(6, 6, 6, 6);
    boxLayout->addWidget(cbxCover);
    boxLayout->addWidget(imgCoverView, 1);
    boxLayout->addLayout(buttons);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(gb_cover);
    // Changing the selected entry shows its cover. RefreshCoverList blocks this signal while it
    // refills the combo and then calls ShowSelectedCover once itself.
    connect(cbxCover, &QComboBox::currentIndexChanged, this, [this] { ShowSelectedCover(); });
    connect(btnCoverhinzufuegen, &QPushButton::clicked, this,
            &TTageditor::btnCoverhinzufuegenClick);
    connect(btnCoverspeichernunter, &QPushButton::clicked, this,
            &TTageditor::btnCoverspeichernunterClick);
    connect(btnCoverAlleLoeschen, &QPushButton::clicked, this,
            &TTageditor::btnCoverAlleLoeschenClick);
    return page;
}

// Builds the column on the window's right with three stacked groups: format values, file values,
// and rating with groups. Only the rating group gets stretch.
QWidget* TTageditor::BuildInfoColumn() {
    auto* column = new QWidget(this);

    // the 14 format values, top to bottom
    MP3Infobox = Named(new QGroupBox(tr("Formatinformationen"), column), "MP3Infobox");
    auto* info = new QGridLayout(MP3Infobox);
    info->setContentsMargins(6, 4, 6, 6);
    info->setVerticalSpacing(1);
    info->setHorizontalSpacing(6);
    // Each entry holds the address of the member to fill, so the loop both creates each label and
    // stores it. The list order gives the row order.
    const std::initializer_list<std::pair<QLabel**, std::pair<const char*, QString>>> values = {
        {&HI_Spieldauer, {"HI_Spieldauer", tr("Spieldauer:")}},
        {&HI_frameinf, {"HI_frameinf", tr("Frames:")}},
        {&HI_version, {"HI_version", tr("MPEG Version:")}},
        {&HI_Layer, {"HI_Layer", tr("Audiolayer:")}},
        {&HI_CRC, {"HI_CRC", tr("Prüfsumme:")}},
        {&HI_Bitrate, {"HI_Bitrate", tr("Bitrate:")}},
        {&HI_samplingrate, {"HI_samplingrate", tr("Samplingrate:")}},
        {&HI_padded, {"HI_padded", tr("Gepuffert:")}},
        {&HI_privatebit, {"HI_privatebit", tr("freies Bit:")}},
        {&HI_mode, {"HI_mode", tr("Modus:")}},
        {&HI_extension, {"HI_extension", tr("Erweiterung:")}},
        {&HI_copyright, {"HI_copyright", tr("Geschützt:")}},
        {&HI_original, {"HI_original", tr("Original:")}},
        {&HI_emphasis, {"HI_emphasis", tr("Betonung:")}}};
    int index = 0;
    for (const auto& [target, named] : values) {
        *target = ValueLabel(MP3Infobox, named.first);
        info->addWidget(new QLabel(named.second, MP3Infobox), index, 0);
        info->addWidget(*target, index, 1);
        ++index;
    }
    info->setColumnStretch(1, 1);
    dateiscannen = Named(new QPushButton(tr("Scannen"), MP3Infobox), "dateiscannen");
    // beside the short yes/no values at the bottom
    info->addWidget(dateiscannen, index - 3, 1, 3, 1, Qt::AlignRight | Qt::AlignBottom);
    connect(dateiscannen, &QPushButton::clicked, this, &TTageditor::dateiscannenClick);

    GroupBox1 = Named(new QGroupBox(column), "GroupBox1");
    auto* file = new QGridLayout(GroupBox1);
    file->setContentsMargins(6, 4, 6, 6);
    file->setVerticalSpacing(1);
    DI_dateityp = ValueLabel(GroupBox1, "DI_dateityp");
    DI_dateigroesse = ValueLabel(GroupBox1, "DI_dateigroesse");
    DI_Dateidatum = ValueLabel(GroupBox1, "DI_Dateidatum");
    file->addWidget(new QLabel(tr("Dateityp:"), GroupBox1), 0, 0);
    file->addWidget(DI_dateityp, 0, 1, 1, 2);
    // The size and date labels have no caption and span columns 0 and 1; B_dateieigenschaften sits
    // in column 2 beside them, in rows 1 and 2.
    file->addWidget(DI_dateigroesse, 1, 0, 1, 2);
    file->addWidget(DI_Dateidatum, 2, 0, 1, 2);
    B_dateieigenschaften = Named(new QPushButton(tr("Mehr"), GroupBox1), "B_dateieigenschaften");
    file->addWidget(B_dateieigenschaften, 1, 2, 2, 1, Qt::AlignRight | Qt::AlignBottom);
    file->setColumnStretch(1, 1);
    connect(B_dateieigenschaften, &QPushButton::clicked, this,
            &TTageditor::B_dateieigenschaftenClick);

    gb_wertung = Named(new QGroupBox(tr("Bewertung / Gruppierung"), column), "gb_wertung");
    cb_wertungeinaus = Named(new QCheckBox(gb_wertung), "cb_wertungeinaus");
    cb_wertungeinaus->setToolTip(tr("Bewertung"));
    trwertung = Named(new QSlider(Qt::Horizontal, gb_wertung), "trwertung");
    // FillControls clamps a loaded rating to this range of 1 to 5. A rating of 0 is not shown on
    // the slider but by an unchecked box and a disabled slider.
    trwertung->setRange(1, 5);
    trwertung->setSingleStep(1);
    trwertung->setPageStep(1);
    trwertung->setTickPosition(QSlider::TicksBelow);
    trwertung->setTickInterval(1);
    // One row and two columns: column 0 stretches to fit the group name, and column 1 sizes to its
    // content. FillControls calls EnterGroups with "D" for the groups read from the file.
    mp3gruppen = Named(new QTableWidget(1, 2, gb_wertung), "mp3gruppen");
    mp3gruppen->horizontalHeader()->hide();
    mp3gruppen->verticalHeader()->hide();
    mp3gruppen->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    mp3gruppen->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    mp3gruppen->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
    mp3gruppen->setSelectionBehavior(QAbstractItemView::SelectRows);
    mp3gruppen->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells cannot be edited in place; groups change only through gr_hinzf, gr_entf and the Delete
    // key caught in eventFilter.
    mp3gruppen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mp3gruppen->setMinimumHeight(QFontMetrics(font()).height() * 3);
    mp3gruppen->setToolTip(
        tr("Gruppen, die dieser Datei zugeordnet sind. Dahinter sehen Sie, ob die "
           "Gruppe im Index [I], in der Datei [D] oder in beidem eingetragen ist"));
    mp3gruppen->installEventFilter(this);
    mp3gruppenwahl = Named(new QComboBox(gb_wertung), "mp3gruppenwahl");
    // Editable so that a new group name can be typed; NoInsert keeps Return from adding the name
    // to the combo's own list. The filtered line edit turns Return into gr_hinzfClick.
    mp3gruppenwahl->setEditable(true);
    mp3gruppenwahl->setInsertPolicy(QComboBox::NoInsert);
    mp3gruppenwahl->lineEdit()->installEventFilter(this);
    gr_hinzf = Named(new QPushButton(tr("hinzuf."), gb_wertung), "gr_hinzf");
    gr_entf = Named(new QPushButton(tr("entf."), gb_wertung), "gr_entf");
    auto* rating = new QGridLayout(gb_wertung);
    rating->setContentsMargins(6, 4, 6, 6);
    rating->setVerticalSpacing(3);
    auto* stars = new QHBoxLayout;
    stars->addWidget(cb_wertungeinaus);
    stars->addWidget(new QLabel(tr("1 "), gb_wertung));
    stars->addWidget(trwertung, 1);
    stars->addWidget(new QLabel(tr("5 "), gb_wertung));
    rating->addLayout(stars, 0, 0, 1, 3);
    rating->addWidget(mp3gruppen, 1, 0, 1, 3);
    rating->addWidget(mp3gruppenwahl, 2, 0, 1, 3);
    rating->addWidget(gr_hinzf, 3, 1);
    rating->addWidget(gr_entf, 3, 2);
    rating->setColumnStretch(0, 1);
    rating->setRowStretch(1, 1);
    connect(cb_wertungeinaus, &QCheckBox::clicked, this, &TTageditor::cb_wertungeinausClick);
    // Any slider move marks the window as changed. ResetRatingAndGroups blocks this signal for its
    // reset. The setValue in FillControls does fire it, and Open's load callback then clears
    // fModified again.
    connect(trwertung, &QSlider::valueChanged, this, [this] { globchange(); });
    connect(gr_hinzf, &QPushButton::clicked, this, &TTageditor::gr_hinzfClick);
    connect(gr_entf, &QPushButton::clicked, this, &TTageditor::gr_entfClick);
    // Replaces the table's tooltip with the clicked row's group name; a row without an item leaves
    // the tooltip as it is.
    connect(mp3gruppen, &QTableWidget::cellClicked, this, [this](int row) {
        if (QTableWidgetItem* item = mp3gruppen->item(row, 0))
            mp3gruppen->setToolTip(item->text());
    });

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(MP3Infobox);
    layout->addWidget(GroupBox1);
    layout->addWidget(gb_wertung, 1);
    return column;
}

void TTageditor::ConnectChanges() {
    // an edit of a field (not the model's reset when a file is shown) marks the window
    connect(fFields, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& topLeft) {
        // Only the top-left index is checked, so a change that spans several cells counts by the
        // role of its first cell.
        if (topLeft.data(TTagFieldModel::EditedRole).toBool())
            globchange();
    });
    // Toggling the checkbox changes how the tags are written, so it counts as an edit even though
    // no field value changes.
    connect(c_unicodetagserzeugen, &QCheckBox::clicked, this, [this] { globchange(); });
    // each page lists the fields its tag keeps
    connect(fFields, &QAbstractItemModel::modelReset, this, [this] {
        // A cell is listed when the model flags it ItemIsEnabled. Each model reset recomputes row
        // visibility for both views from scratch, so a field that only one tag keeps appears only
        // on that tag's page.
        const auto listed = [this](int row, int column) {
            return fFields->flags(fFields->index(row, column)).testFlag(Qt::ItemIsEnabled);
        };
        for (int row = 0; row < fFields->rowCount(); ++row) {
            fTagView->setRowHidden(row, !listed(row, TTagFieldModel::ExtendedColumn));
            fSimpleView->setRowHidden(row, !listed(row, TTagFieldModel::SimpleColumn));
        }
    });
}

// ---- showing a file -----------------------------------------------------------------------

TTagEditorOutcome TTageditor::anzeigen(const QString& filename) {
    // Open starts the read as a background job, so the window can appear before its fields are
    // filled; the job's completion fills them while the modal loop runs.
    Open(filename);
    // Without a parent, the main form serves as owner. The window grows to at least its size hint
    // and is centred on the owner, but only when the owner is on screen.
    if (QWidget* owner = parentWidget() ? parentWidget() : MainForm();
        owner && owner->isVisible()) {
        resize(size().expandedTo(minimumSizeHint()));
        move(owner->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    ShowModal();
    // fTagsSaved outranks fFileChanged, so a saved tag reports TagsSaved even when fFileChanged is
    // also set. Finish runs only after the outcome has been read.
    const TTagEditorOutcome result = fTagsSaved     ? TTagEditorOutcome::TagsSaved
                                     : fFileChanged ? TTagEditorOutcome::FileChanged
                                                    : TTagEditorOutcome::Unchanged;
    Finish();
    return result;
}

void TTageditor::Open(const QString& filename) {
    // fFiles holds the single name as well, and the buttons that a previous list open disabled are
    // enabled again.
    fFiles = {filename};
    fMany = false;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{aendern, abspielen, dateiscannen, B_dateieigenschaften})
        widget->setEnabled(true);
    // StartOver must come before fCurrentFile is set: its BlankAll ends in BlankFile, which clears
    // fCurrentFile and the shown name.
    StartOver();
    fCurrentFile = filename;
    // fLastFile is what LastFile() returns, so OpenTagEditor can hand the name back to its caller.
    fLastFile = filename;
    ShowFileName();
    ResetRatingAndGroups();
    fMarquee->start();
    // LoadFile calls this callback on every path of its completion, including load errors, so
    // fModified ends up cleared whatever the outcome.
    LoadFile(filename, false, false, [this] {
        // filling the controls fired their change events
        fModified = false;
        SetCaption();
        savemessage_label_dyn->setText(tr("Datenverarbeitung"));
    });
}

TTagEditorOutcome TTageditor::anzeigen(const QStringList& files) {
    // A one-element list takes the single-file path, which gives the file its header, covers,
    // rating and renaming. The list path below never reports FileChanged.
    if (files.size() == 1)
        return anzeigen(files.front());
    Open(files);
    if (QWidget* owner = parentWidget() ? parentWidget() : MainForm();
        owner && owner->isVisible()) {
        resize(size().expandedTo(minimumSizeHint()));
        move(owner->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    ShowModal();
    const TTagEditorOutcome result =
        fTagsSaved ? TTagEditorOutcome::TagsSaved : TTagEditorOutcome::Unchanged;
    Finish();
    return result;
}

void TTageditor::Open(const QStringList& files) {
    // The same check as in anzeigen, for callers that open a list directly.
    if (files.size() == 1) {
        Open(files.front());
        return;
    }
    StartOver();
    fFiles = files;
    fMany = true;
    // No single file is current, so the name handed back through LastFile() is emptied.
    fLastFile.clear();
    // one file's tools rest: the header, covers, rating, renaming and tag deletion are per file
    scrollname->setText(tr("%1 Dateien").arg(files.size()));
    scrollname->setToolTip(files.join('\n'));
    GroupBox_scrollname->setToolTip(scrollname->toolTip());
    for (QWidget* widget : std::initializer_list<QWidget*>{
             aendern, abspielen, dateiscannen, B_dateieigenschaften, btntauschenadvanced,
             btnAlbzuTagadvanced, btnDateinameZuTagAdvanced, btnloescheadvancedtag,
             btntauschentagsimple, btnAlbzuTagsimple, btnDateinameZuTagSimple, btnloeschesimpletag})
        widget->setEnabled(false);
    LoadFiles();
}

void TTageditor::StartOver() {
    fModified = false;
    fFileChanged = false;
    fTagsSaved = false;
    SetCaption();
    savemessage_label_dyn->setText(tr("Datenverarbeitung"));
    fTagS->cleanup();
    fTagA->cleanup(false);
    BlankAll();
}

// Reads every file in one background job into local tag objects instead of fTagS and fTagA, and
// collects one field set per file. The completion hands the list to fFields->SetFiles and then
// decides which pages are shown and which are writable.
void TTageditor::LoadFiles() {
    SetBusy(tr("Lese Tags"));
    // The results live in shared_ptrs, so the work lambda and the completion lambda, each copied
    // into the job, refer to the same vector and list.
    auto loaded = std::make_shared<std::vector<RTagFieldFile>>();
    auto failures = std::make_shared<QStringList>();
    // The worker reads its own copy of the list, not the member.
    const QStringList files = fFiles;
    RunWork(
        [this, files, loaded, failures] {
            // One pair of tag objects is reused to read every file.
            TAdvancedTag advanced;
            TSimpleTag simple;
            for (qsizetype index = 0; index < files.size(); ++index) {
                const std::string file = Std(files[index]);
                // For the third of ten files the notice ends in " (3/10)".
                PostBusy(
                    Std(tr("Lese Tags") + QString(" (%1/%2)").arg(index + 1).arg(files.size())));
                RTagFieldFile shown;
                // When the advanced read fails, continue skips the file's simple tag and adds no
                // entry to loaded; the error lands in failures.
                if (TAdvancedTag::tagsupport(file).supportread) {
                    if (!advanced.loadfromfile(file, false)) {
                        *failures << files[index] + ": " + Q(advanced.Error());
                        continue;
                    }
                    shown.advanced = advanced.supportedtags();
                    // format stays null for a file whose advanced tag cannot be read; the
                    // completion uses this to decide whether the extended page is shown.
                    shown.format = &MediaFormatOf(file);
                }
                if (TSimpleTag::tagsupport(file)) {
                    if (!simple.loadfromfile(file)) {
                        *failures << files[index] + ": " + Q(simple.error());
                        continue;
                    }
                    shown.simple = simple.supportedtags();
                    shown.simpleTag = true;
                }
                loaded->push_back(std::move(shown));
            }
        },
        [this, loaded, failures](const std::exception_ptr& failure) {
            SetBusy({});
            // A single failure ends the whole load: no fields are filled, and the window keeps the
            // blank state that StartOver left.
            if (failure || !failures->isEmpty()) {
                // a file that cannot be read cannot be edited with the others
                Warn(failure ? Q(BackgroundJobErrorText(failure))
                             : tr("Es ist ein Fehler beim Laden aufgetreten") + "\n" +
                                   failures->join('\n'));
                return;
            }
            fFields->SetFiles(*loaded);
            // The extended page is shown only when the model has rows and every file has a format.
            // One file without advanced support hides the page for all files.
            const bool extended =
                fFields->rowCount() > 0 &&
                std::all_of(loaded->begin(), loaded->end(),
                            [](const RTagFieldFile& file) { return file.format != nullptr; });
            const bool simple =
                std::all_of(loaded->begin(), loaded->end(),
                            [](const RTagFieldFile& file) { return file.simpleTag; });
            // Write support is asked again per file on the GUI thread; one file whose format
            // cannot be written locks the extended fields for the whole set.
            bool writable = true;
            for (const QString& file : fFiles)
                writable = writable && TAdvancedTag::tagsupport(Std(file)).supportwrite;
            ShowPage(Tab_Tag, extended);
            LockArea(gb_Tag, !writable);
            // These per-file buttons are disabled after LockArea, because LockArea(gb_Tag, false)
            // enables every button in the box, these included.
            for (QWidget* widget :
                 std::initializer_list<QWidget*>{btntauschenadvanced, btnAlbzuTagadvanced,
                                                 btnDateinameZuTagAdvanced, btnloescheadvancedtag})
                widget->setEnabled(false);
            // Copying between the two columns is not offered with many files.
            ID3v2ID3v1->setEnabled(false);
            ShowPage(Tab_TagAbwaertskompatibel, simple);
            LockArea(gb_tagabwaertskompatibel, !simple);
            for (QWidget* widget :
                 std::initializer_list<QWidget*>{btntauschentagsimple, btnAlbzuTagsimple,
                                                 btnDateinameZuTagSimple, btnloeschesimpletag})
                widget->setEnabled(false);
            ID3v1ID3v2->setEnabled(false);
            Tag2typvers->setText(tr("%1 Dateien").arg(fFiles.size()));
            Tag1typvers->setText(Tag2typvers->text());
            ActivateFirstVisiblePage();
            // Cleared last, because filling the model and the labels may have raised change
            // signals on the way.
            fModified = false;
            SetCaption();
        });
}

// advanced picks the extended column, otherwise the simple column. Values live only in the model
// until WriteTags copies them into the tag objects.
QString TTageditor::FieldText(TTagField field, bool advanced) const {
    return fFields->Value(field,
                          advanced ? TTagFieldModel::ExtendedColumn : TTagFieldModel::SimpleColumn);
}

void TTageditor::SetFieldText(TTagField field, bool advanced, const QString& value) {
    fFields->SetValue(
        field, advanced ? TTagFieldModel::ExtendedColumn : TTagFieldModel::SimpleColumn, value);
}

// Runs after ShowModal returns: it stops the scrolling, frees the tag data and blanks the window.
void TTageditor::Finish() {
    fMarquee->stop();
    fTagS->cleanup();
    fTagA->cleanup(false);
    BlankAll();
}

void TTageditor::SetCaption() {
    setWindowTitle(tr("Dateiinformationen / Tageditor") +
                   (fModified ? " " + tr("(geändert)") : QString()));
}

// The early return stops repeated edits from setting the title again. Only explicit assignments of
// fModified = false make the window unmodified again.
void TTageditor::globchange() {
    if (fModified)
        return;
    fModified = true;
    SetCaption();
}

// The 8 pixels match the name layout's left and right margins of 4 each. When the full path is
// wider than the space left, fMarqueeText holds the path plus a separator gap, so its rotation
// reads as a loop; otherwise the text stays still.
void TTageditor::ShowFileName() {
    scrollname->setToolTip(fCurrentFile);
    GroupBox_scrollname->setToolTip(fCurrentFile);
    fMarqueeText.clear();
    const int available = GroupBox_scrollname->contentsRect().width() - 8;
    if (QFontMetrics(scrollname->font()).horizontalAdvance(fCurrentFile) > available)
        fMarqueeText = fCurrentFile + "     ***     ";
    scrollname->setText(fMarqueeText.isEmpty() ? fCurrentFile : fMarqueeText);
}

// Each tick moves the first character to the end, so "abc***" becomes "bc***a" and the name
// scrolls left by one character every 250 ms. A short name leaves fMarqueeText empty, and nothing
// moves.
void TTageditor::MarqueeTick() {
    if (!isVisible() || fMarqueeText.isEmpty())
        return;
    fMarqueeText = fMarqueeText.mid(1) + fMarqueeText.left(1);
    scrollname->setText(fMarqueeText);
}

// Shows the file's type, size and date at once, then reads the frame header and both tags in one
// background job and fills the pages in its completion. then is called on every completion path.
void TTageditor::LoadFile(const QString& filename, bool doalwaysframescan, bool donotframescan,
                          std::function<void()> then) {
    // The placeholders are set first, so a helper that throws leaves them in place instead of a
    // previous file's values.
    DI_dateityp->setText("?");
    DI_dateigroesse->setText("-- MB");
    DI_Dateidatum->setText("--.--.----");
    try {
        DI_dateityp->setText(FileTypeText(filename));
        const QFileInfo info(filename);
        if (const QDateTime changed = info.lastModified(); changed.isValid())
            DI_Dateidatum->setText(DateTimeText(changed, true));
        // A negative size leaves the "-- MB" placeholder.
        if (const std::int64_t size = FileSize64(Std(filename)); size >= 0)
            DI_dateigroesse->setText(FileSizeText(size));
    } catch (const std::exception&) {
        // the placeholders stay
    }

    const std::string file = Std(filename);
    // Both tags are cleaned before the job, so a failed read cannot show the previous file's
    // content.
    fTagS->cleanup();
    fTagA->cleanup(false);
    bool simpleRead = false;
    bool simpleWrite = false;
    // Support is asked on the GUI thread and captured by value, so the job and its completion work
    // from the same answers.
    TSimpleTag::tagsupport(file, simpleRead, simpleWrite);
    const RTagSupport support = TAdvancedTag::tagsupport(file);
    ClearHeader();
    SetBusy(tr("Lese Frameheader"));
    // The header and both tags are read in one background job; the window shows them when it is
    // done.
    struct RLoad {
        RHeaderinf header;
        bool headerRead = false;
        bool simpleLoaded = false;
        bool advancedLoaded = false;
    };
    auto load = std::make_shared<RLoad>();
    // The job gets raw pointers; the destructor's WaitForAll keeps the owned tags alive until the
    // job ends.
    TSimpleTag* tagS = fTagS.get();
    TAdvancedTag* tagA = fTagA.get();
    RunWork(
        [this, load, file, doalwaysframescan, donotframescan, simpleRead, support, tagS, tagA] {
            // The header reader reports its progress from the worker, so each status goes through
            // PostBusy.
            load->headerRead = TMediaInfo::ReadFrameHeader(
                file, doalwaysframescan, donotframescan,
                [this](const std::string& status) { PostBusy(status); }, load->header);
            if (simpleRead)
                load->simpleLoaded = tagS->loadfromfile(file);
            // When the simple read fails, the advanced tag is not read at all, and the completion
            // reports only the simple failure.
            if ((!simpleRead || load->simpleLoaded) && support.supportread)
                load->advancedLoaded = tagA->loadfromfile(file, true);
        },
        [this, load, simpleRead, simpleWrite, support,
         then = std::move(then)](const std::exception_ptr& failure) {
            SetBusy({});
            if (failure) {
                Warn(Q(BackgroundJobErrorText(failure)));
                then();
                return;
            }
            // The header is shown even when a tag read failed later.
            ShowHeader(load->headerRead, load->header);
            if (simpleRead) {
                // Each failure branch returns before FillControls, so the fields stay as BlankAll
                // left them, while pages already switched on stay visible.
                if (!load->simpleLoaded) {
                    Warn(tr("Es ist ein Fehler beim Laden aufgetreten") + " (simple tag)" + "\n\r" +
                         "( " + Q(fTagS->error()) + ")");
                    then();
                    return;
                }
                ShowPage(Tab_TagAbwaertskompatibel, true);
                LockArea(gb_tagabwaertskompatibel, !simpleWrite);
            } else {
                ShowPage(Tab_TagAbwaertskompatibel, false);
            }
            // Without advanced read support, the cover page is hidden too; the supportcover check
            // below can still show it again.
            if (support.supportread) {
                if (!load->advancedLoaded) {
                    Warn(tr("Es ist ein Fehler beim Laden aufgetreten") + " (advanced tag)" +
                         "\n\r" + "( " + Q(fTagA->Error()) + ")");
                    then();
                    return;
                }
                ShowPage(Tab_Tag, true);
                ShowPage(Tab_TagExt, true);
                LockArea(gb_Tag, !support.supportwrite);
                LockArea(gb_TagExt, !support.supportwrite);
            } else {
                ShowPage(Tab_Tag, false);
                ShowPage(Tab_TagExt, false);
                ShowPage(Tab_Cover, false);
            }
            if (support.supportcover) {
                ShowPage(Tab_Cover, true);
                LockArea(gb_cover, false);
            }
            // Otherwise the rating group stays locked, as BlankInfoArea left it.
            if (support.supportrating)
                LockArea(gb_wertung, false);
            // An exception from filling is shown, but then still runs, so the load callback clears
            // fModified anyway.
            try {
                FillControls();
            } catch (const std::exception& error) {
                Warn(Q(error.what()));
            }
            then();
        });
}

// Empties the value labels before a read, so no value from an earlier file stays beside the new
// header.
void TTageditor::ClearHeader() {
    const std::initializer_list<QLabel*> labels = {
        HI_Spieldauer, HI_frameinf,     HI_version,  HI_Layer,      HI_CRC,
        HI_Bitrate,    HI_samplingrate, HI_padded,   HI_privatebit, HI_mode,
        HI_extension,  HI_copyright,    HI_original, HI_emphasis};
    for (QLabel* label : labels)
        label->clear();
}

// Nothing is written unless the read succeeded and the format was recognised. Labels that a format
// does not use keep the empty text from ClearHeader.
void TTageditor::ShowHeader(bool read, const RHeaderinf& header) {
    if (read && header.FormatReadOk) {
        const QString time = PlayingTimeText(header.TimeSec);
        switch (header.Format) {
        case HIF_WAV:
            HI_Spieldauer->setText(time);
            HI_mode->setText(QString::number(header.Wave.WaveFormatEx.nChannels) + " " +
                             tr("Channels"));
            HI_samplingrate->setText(QString::number(header.Wave.WaveFormatEx.nSamplesPerSec) +
                                     " " + tr("Hz"));
            // The shift by 10 divides the byte rate by 1024: 176400 bytes per second shows as 172
            // kByte/sec.
            HI_Bitrate->setText(QString::number(header.Wave.WaveFormatEx.nAvgBytesPerSec >> 10) +
                                " " + tr("kByte/sec"));
            break;
        case HIF_FLAC:
            HI_Spieldauer->setText(time);
            HI_mode->setText(QString::number(header.Flac.channels) + " " + tr("Channels"));
            HI_samplingrate->setText(QString::number(header.Flac.samlingRate));
            HI_frameinf->setText(QString::number(header.Flac.totalNumberOfSamples) + " " +
                                 tr("Samples"));
            break;
        case HIF_MPEG: {
            const RHeaderInfMpeg& mpeg = header.Mpeg;
            HI_Spieldauer->setText(time);
            // During a scan or for VBR, the count of frame headers read is shown; otherwise the
            // fixed frame size in bytes.
            HI_frameinf->setText(header.isScan || header.isVBR
                                     ? QString::number(mpeg.headerreadcount) + " " +
                                           tr("Frames gelesen")
                                     : QString::number(mpeg.framegr) + " " + tr("Bytes/Frame"));
            HI_version->setText(tr("Version") + " " + Q(mpeg.vers));
            HI_Layer->setText(tr("Layer") + " " + QString::number(mpeg.layer));
            HI_CRC->setText(YesNo(mpeg.prot));
            QString bitrate = QString::number(mpeg.bitrate) + " " + tr("kBit");
            // isScan takes precedence: a scanned VBR file is marked only as a scan.
            if (header.isScan)
                bitrate += " " + tr("(Scan)");
            else if (header.isVBR)
                bitrate += " " + tr("(VBR)");
            HI_Bitrate->setText(bitrate);
            HI_samplingrate->setText(QString::number(mpeg.samplingrate) + " " + tr("Hz"));
            HI_padded->setText(YesNo(mpeg.padding));
            HI_privatebit->setText(YesNo(mpeg.privatebit));
            HI_copyright->setText(YesNo(mpeg.copyright));
            HI_original->setText(YesNo(mpeg.original));
            HI_mode->setText(Q(mpeg.channelmode));
            HI_extension->setText(Q(mpeg.modeextension));
            HI_emphasis->setText(Q(mpeg.emphasis));
            break;
        }
        case HIF_UNKNOWN:
            break;
        }
    }
}

// Copies the loaded tags into the controls: the type lines, the model's single-file entry, the
// extra raw tags, the groups, the rating and the covers. It runs from LoadFile's completion only
// after every tag read it needed has succeeded.
void TTageditor::FillControls() {
    Tag1typvers->setText(
        Q(TagTypeText(fTagS->tagTyp(), fTagS->tagVers(), fTagS->tagSize(), DecimalSeparator())) +
        (fTagS->tagPresent() ? QString() : " " + tr("(n.v.)")));
    Tag2typvers->setText(
        Q(TagTypeText(fTagA->TagTyp(), fTagA->TagVers(), fTagA->TagSize(), DecimalSeparator())) +
        (fTagA->TagPresent() ? QString() : " " + tr("(n.v.)")));
    const std::string file = Std(fCurrentFile);
    RTagFieldFile shown;
    shown.advanced = fTagA->supportedtags();
    shown.simple = fTagS->supportedtags();
    if (TAdvancedTag::tagsupport(file).supportread)
        shown.format = &MediaFormatOf(file);
    shown.simpleTag = TSimpleTag::tagsupport(file);
    // A one-element list goes through the same SetFiles that the many-file load uses.
    fFields->SetFiles({shown});

    lbmoretags->clear();
    for (const RAdvancedRawTag& item : fTagA->moretags())
        lbmoretags->addItem(MoreTagLine(item));

    // Groups read from the file are entered with the "D" marker named in the table's tooltip.
    if (!fTagA->v_groups().empty())
        EnterGroups(Q(fTagA->v_groups()), "D");

    // A rating below 1 counts as none: the slider rests at 1, disabled, with its box unchecked.
    if (fTagA->v_rating() < 1) {
        trwertung->setValue(1);
        trwertung->setEnabled(false);
        cb_wertungeinaus->setChecked(false);
    } else {
        // An out-of-range rating is clamped and written back into fTagA: a stored 7 becomes 5, and
        // a later save keeps 5.
        const int rating =
            std::clamp(fTagA->v_rating(), trwertung->minimum(), trwertung->maximum());
        fTagA->setv_rating(rating);
        trwertung->setValue(rating);
        trwertung->setEnabled(true);
        cb_wertungeinaus->setChecked(true);
    }
    // false selects the first cover.
    RefreshCoverList(false);
    // Needed because the tab that was current may have been hidden by the load.
    ActivateFirstVisiblePage();
}

// ---- covers ---------------------------------------------------------------------------------

void TTageditor::RefreshCoverList(bool selectLast) {
    fCoverView = QImage();
    imgCoverView->SetImage(fCoverView);
    // The blocker keeps currentIndexChanged from firing for every addItem and for setCurrentIndex;
    // ShowSelectedCover then runs once at the end.
    const QSignalBlocker blocker(cbxCover);
    cbxCover->clear();
    for (const RCover& cover : fTagA->Covers())
        cbxCover->addItem(Q(cover.CoverTypeText));
    if (cbxCover->count() > 0)
        cbxCover->setCurrentIndex(selectLast ? cbxCover->count() - 1 : 0);
    else
        cbxCover->setCurrentIndex(-1);
    ShowSelectedCover();
}

// The combo index equals the position in fTagA->Covers(), because RefreshCoverList adds one entry
// per cover in order. The bounds check covers -1.
void TTageditor::ShowSelectedCover() {
    fCoverView = QImage();
    fCoverFormat.clear();
    fCoverMime.clear();
    const int index = cbxCover->currentIndex();
    const RCovers& covers = fTagA->Covers();
    if (index >= 0 && index < static_cast<int>(covers.size())) {
        const RCover& cover = covers[static_cast<std::size_t>(index)];
        const QByteArray bytes(reinterpret_cast<const char*>(cover.CoverStream.data()),
                               static_cast<qsizetype>(cover.CoverStream.size()));
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // The format is read from the bytes themselves, apart from the stored MIME type; both are
        // kept in members next to the picture.
        fCoverFormat = QImageReader::imageFormat(&buffer);
        fCoverMime = Q(cover.CoverMime).toLower();
        // Bytes that do not decode leave a null image, which hides the view.
        if (!fCoverView.loadFromData(bytes))
            fCoverView = QImage();
    }
    imgCoverView->SetImage(fCoverView);
}

// ---- saving ---------------------------------------------------------------------------------

void TTageditor::OkClick() {
    // With many files, the changed fields go to WriteManyFiles; with no change, the window closes
    // with result 1 without writing.
    if (fModified && Many()) {
        WriteManyFiles();
        return;
    }
    if (fModified) {
        if (fCurrentFile.isEmpty()) {
            Warn(tr("interner Fehler: geladener Dateiname unbekannt!"));
            return;
        }
        if (!QFileInfo::exists(fCurrentFile)) {
            Warn(tr("interner Fehler: geladener Dateiname existiert nicht!"));
            return;
        }
        SetBusy(tr("Speichern wird vorbereitet"));
        // The read-only attribute is left alone: the writers replace the file through its folder.
        SetBusy(tr("Aktualisieren der Datei"));
        // The window closes only in the write's completion. After a failed write it stays open
        // with the edits still in place.
        WriteTags([this](bool written) {
            if (!written) {
                SetBusy({});
                return;
            }
            fTagsSaved = true;
            SetBusy(tr("Oberfläche löschen"));
            SetModalResult(1);
            close();
        });
        return;
    }
    SetBusy(tr("Oberfläche löschen"));
    SetModalResult(1);
    close();
}

void TTageditor::AbbruchClick() {
    // Result 0, and nothing is written. closeEvent still refuses to close while a job runs.
    SetModalResult(0);
    close();
}

// Copies the model's values into both tag objects on the GUI thread, then saves both in one
// background job. then(true) follows only after both saves succeed; any failure is reported once
// through report, which calls then(false).
void TTageditor::WriteTags(std::function<void(bool written)> then) {
    savemessage_label_dyn->setText(tr("Datenverarbeitung"));
    setEnabled(false);
    const QString failed = tr("Es ist ein Fehler beim Speichern aufgetreten");
    const QString advancedStep = tr("Aktualisieren der Datei (erweiterter Tag)");
    // The generic failure text is added only when the message lacks it, so a message built by
    // refused, which already contains it, is not prefixed twice.
    const auto report = [this, failed, then](const QString& text) {
        Warn(text.contains(failed) ? text : failed + "\n" + text);
        setEnabled(true);
        then(false);
    };
    try {
        const std::string file = Std(fCurrentFile);
        bool simpleRead = false;
        bool simpleWrite = false;
        TSimpleTag::tagsupport(file, simpleRead, simpleWrite);
        const RTagSupport support = TAdvancedTag::tagsupport(file);

        SetBusy(tr("Aktualisieren der Datei (einfacher Tag)"));
        if (simpleWrite) {
            RSimpleTags tags = fTagS->supportedtags();
            // Only fields that have an id3v1 member pointer and a model row are copied, written
            // through the pointer as tags.*info.id3v1; the other simple fields keep their loaded
            // values.
            for (const RTagFieldInfo& info : kTagFields)
                if (info.id3v1 != nullptr && fFields->RowOf(info.field) >= 0)
                    tags.*info.id3v1 = Std(FieldText(info.field, false));
            fTagS->setsupportedtags(tags);
        }
        if (support.supportwrite) {
            // the fields the format keeps; the others stay as loaded
            RAdvancedTags tags = fTagA->supportedtags();
            // Every model row's value is passed to SetTagFieldText, whatever it holds.
            for (int row = 0; row < fFields->rowCount(); ++row) {
                const TTagField field = fFields->FieldAt(row);
                SetTagFieldText(tags, field, Std(FieldText(field, true)));
            }
            fTagA->setsupportedtags(tags);
            fTagA->setv_groups(Std(GroupsForSaving()));
            // An unchecked box saves a rating of 0.
            fTagA->setv_rating(cb_wertungeinaus->isChecked() ? trwertung->value() : 0);
        }
        const bool unicode = c_unicodetagserzeugen->isChecked();
        TSimpleTag* tagS = fTagS.get();
        TAdvancedTag* tagA = fTagA.get();
        // Both writes in one background job; a failed ID3v1 write keeps the extended tag from
        // being written.
        RunWork(
            [this, file, simpleWrite, support, unicode, tagS, tagA, failed, advancedStep,
             store = fFingerprints] {
                const TAFPStoreCarry carry(store.get(), file);
                // Both tags' writes are one step the user can undo.
                const TJournalActionScope action(sJournal, "editor");
                // A journal found damaged is said as the journal's, with its way out, not as
                // this file's.
                const auto refused = [failed](const char* which, const std::string& error) {
                    // A non-empty Damage() text replaces the file's error message entirely.
                    const std::string damage = sJournal != nullptr ? sJournal->Damage() : "";
                    return std::runtime_error(
                        !damage.empty() ? damage
                                        : Std(failed + which + "\n\r" + "(" + Q(error) + ")"));
                };
                // A failed simple save throws before the extended save starts. When extended
                // writing is unsupported, the job ends after the simple save.
                if (simpleWrite && !tagS->savetofile(file))
                    throw refused(" (simple tag)", tagS->error());
                if (!support.supportwrite)
                    return;
                PostBusy(Std(advancedStep));
                // The progress callback runs on the worker and is forwarded to SaveProgress, which
                // queues the update to the window.
                if (!tagA->savetofile(
                        file,
                        [this](std::int64_t ges, std::int64_t done, const std::string& inf) {
                            SaveProgress(ges, done, inf);
                        },
                        unicode))
                    throw refused(" (advanced tag)", tagA->Error());
            },
            [this, report, then](const std::exception_ptr& failure) {
                if (failure) {
                    report(Q(BackgroundJobErrorText(failure)));
                    return;
                }
                setEnabled(true);
                then(true);
            });
    } catch (const std::exception& error) {
        // Errors thrown while preparing the tags, before the job starts, are reported in the same
        // way as job failures.
        report(Q(error.what()));
    }
}

// Sends only the changed values of each column (Changes) to EditTagsOfFiles in one background job.
// Files that fail stay listed in the window for another try.
void TTageditor::WriteManyFiles() {
    RTagEdits edits;
    edits.advanced = fFields->Changes(TTagFieldModel::ExtendedColumn);
    edits.simple = fFields->Changes(TTagFieldModel::SimpleColumn);
    // ansi is the inverse of the checkbox.
    edits.ansi = !c_unicodetagserzeugen->isChecked();
    if (edits.advanced.empty() && edits.simple.empty()) {
        // nothing typed: no file is touched
        SetModalResult(1);
        close();
        return;
    }
    std::vector<std::string> files;
    for (const QString& file : fFiles)
        files.push_back(Std(file));
    SetBusy(tr("Aktualisieren der Dateien"));
    auto failures = std::make_shared<std::vector<RTagEditFailure>>();
    RunWork(
        [this, files, edits, failures, store = fFingerprints] {
            // every file's save is one step the user can undo
            const TJournalActionScope action(sJournal, "editor");
            *failures = EditTagsOfFiles(
                files, edits, store.get(), [this, &files](std::size_t index, const std::string&) {
                    // index counts from 0, so the fourth of twelve files shows " (4/12)".
                    PostBusy(Std(tr("Aktualisieren der Dateien") +
                                 QString(" (%1/%2)").arg(index + 1).arg(files.size())));
                    return true;
                });
        },
        [this, failures, count = files.size()](const std::exception_ptr& failure) {
            SetBusy({});
            if (failure) {
                Warn(tr("Es ist ein Fehler beim Speichern aufgetreten") + "\n" +
                     Q(BackgroundJobErrorText(failure)));
                return;
            }
            // True once any file has been written: ten files with three failures mean seven saved.
            // A later save in which every file fails does not clear it.
            fTagsSaved = fTagsSaved || failures->size() < count;
            if (failures->empty()) {
                SetModalResult(1);
                close();
                return;
            }
            // the files that could not be written stay open with the edits, to retry
            QStringList lines;
            // fFiles is replaced by the failed files only. fModified stays set, so pressing Ok
            // again sends the same changes to just these files.
            fFiles.clear();
            for (const RTagEditFailure& failed : *failures) {
                fFiles << Q(failed.file);
                lines << Q(failed.file) + ": " + Q(failed.error);
            }
            Warn(tr("Diese Dateien konnten nicht geschrieben werden:") + "\n" + lines.join('\n'));
            scrollname->setText(tr("%1 Dateien").arg(fFiles.size()));
            scrollname->setToolTip(fFiles.join('\n'));
        });
}

// Rounds done/ges to a percentage: 1500 of 4000 gives 38. A ges of 0 shows 0 instead of dividing
// by zero. A percentage equal to the one shown last is skipped, so small steps do not each redraw
// the panel.
void TTageditor::SaveProgress(std::int64_t ges, std::int64_t done, const std::string& inf) {
    // called on the worker: the window is reached through its event queue
    QMetaObject::invokeMethod(
        this,
        [this, ges, done, inf = Q(inf)] {
            // A queued call can arrive after the window has closed; it is dropped then.
            if (!isVisible())
                return;
            const int percentage =
                ges > 0 ? static_cast<int>(std::lround(static_cast<double>(done) * 100.0 /
                                                       static_cast<double>(ges)))
                        : 0;
            if (percentage == lastPercentage)
                return;
            lastPercentage = percentage;
            SetBusy(tr("Aktualisiere Tag:") + " " + inf + " (" + QString::number(percentage) +
                    "%)");
        },
        Qt::QueuedConnection);
}

// Queues SetBusy on the window's thread, so worker code can report a notice without touching
// widgets.
void TTageditor::PostBusy(const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, text = Q(text)] { SetBusy(text); }, Qt::QueuedConnection);
}

void TTageditor::RunWork(std::function<void()> work,
                         std::function<void(const std::exception_ptr& failure)> then) {
    // fWorking stays true until the completion; closeEvent and the destructor rely on it.
    fWorking = true;
    // the window repaints and shows the worker's notices; the user's input waits for the result
    setEnabled(false);
    TBackgroundJob::Start(this, std::move(work),
                          [this, then = std::move(then)](TJobResult<void>& result) {
                              // The window is enabled again before then runs, so then can disable
                              // it again or start another job. WorkFinished is emitted after then.
                              fWorking = false;
                              setEnabled(true);
                              then(result.failure);
                              emit WorkFinished();
                          });
}

// ---- shared mechanics -------------------------------------------------------------------------

void TTageditor::SetBusy(const QString& text) {
    // Empty text is the way to hide the panel; every Blank method uses it.
    if (text.isEmpty()) {
        savemessage_panel->hide();
        savemessage_label_dyn->clear();
        return;
    }
    savemessage_label_dyn->setText(text);
    // Size and position are set only when the panel appears: at least half the window's width (400
    // pixels in an 800-pixel window), centred. Later texts keep that size.
    if (!savemessage_panel->isVisible()) {
        savemessage_panel->adjustSize();
        savemessage_panel->resize(std::max(savemessage_panel->width(), width() / 2),
                                  savemessage_panel->height());
        savemessage_panel->move((width() - savemessage_panel->width()) / 2,
                                (height() - savemessage_panel->height()) / 2);
        savemessage_panel->show();
        savemessage_panel->raise();
    }
    // repaint() draws at once, so the new text shows even before control returns to the event
    // loop.
    savemessage_label_dyn->repaint();
}

void TTageditor::resizeEvent(QResizeEvent* event) {
    TFormHook::resizeEvent(event);
    // Keeps the busy panel centred and checks again whether the name needs to scroll at the new
    // width.
    savemessage_panel->move((width() - savemessage_panel->width()) / 2,
                            (height() - savemessage_panel->height()) / 2);
    if (!fCurrentFile.isEmpty())
        ShowFileName();
}

void TTageditor::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window, so OkClick's close during a job has no effect; only the
    // completions call close again.
    if (fWorking) {
        // a write in progress must end before the window does
        event->ignore();
        return;
    }
    fMarquee->stop();
    TFormHook::closeEvent(event);
}

bool TTageditor::eventFilter(QObject* watched, QEvent* event) {
    // The menu opens on release, not on press, at the centre of the name box wherever the click
    // was.
    if ((watched == scrollname || watched == GroupBox_scrollname) &&
        event->type() == QEvent::MouseButtonRelease) {
        PopupMenu_Dateiname->popup(
            GroupBox_scrollname->mapToGlobal(GroupBox_scrollname->rect().center()));
        return true;
    }
    // Delete on the groups table removes the selected group; returning true stops the key from
    // being processed further.
    if (watched == mp3gruppen && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        gr_entfClick();
        return true;
    }
    if (watched == mp3gruppenwahl->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return in the group combo's text field adds the group; consuming the key keeps it from
        // being processed further.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            gr_hinzfClick();
            return true;
        }
    }
    return TFormHook::eventFilter(watched, event);
}

void TTageditor::ShowPage(QWidget* page, bool visible) {
    PageControl_Tageditor->setTabVisible(PageControl_Tageditor->indexOf(page), visible);
}

// With no visible tab, the current index stays as it is.
void TTageditor::ActivateFirstVisiblePage() {
    for (int i = 0; i < PageControl_Tageditor->count(); ++i)
        if (PageControl_Tageditor->isTabVisible(i)) {
            PageControl_Tageditor->setCurrentIndex(i);
            return;
        }
}

// The two field boxes are locked through the model's column; the loop skips their views, so the
// views stay enabled and scrollable.
void TTageditor::LockArea(QGroupBox* box, bool locked) {
    // a locked tag's fields stay readable and scroll; they take no edits
    if (box == gb_Tag)
        fFields->SetLocked(TTagFieldModel::ExtendedColumn, locked);
    else if (box == gb_tagabwaertskompatibel)
        fFields->SetLocked(TTagFieldModel::SimpleColumn, locked);
    // children() lists direct children only; the widgets of these boxes are created with the box
    // as parent, so they are reached.
    for (QObject* child : box->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Check boxes and spin boxes are left as they are.
        if (!widget || qobject_cast<QCheckBox*>(widget) || qobject_cast<QSpinBox*>(widget) ||
            widget == fTagView || widget == fSimpleView)
            continue;
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QSlider*>(widget)) {
            widget->setEnabled(!locked);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->setReadOnly(locked);
            widget->setBackgroundRole(locked ? QPalette::Button : QPalette::Base);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
            memo->setReadOnly(locked);
            memo->viewport()->setBackgroundRole(locked ? QPalette::Button : QPalette::Base);
        } else if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractItemView*>(widget)) {
            widget->setEnabled(!locked);
        }
    }
}

void TTageditor::ResetRatingAndGroups() {
    {
        // The blocker covers only setValue, so resetting the slider does not mark the window as
        // changed.
        const QSignalBlocker blocker(trwertung);
        trwertung->setValue(1);
    }
    trwertung->setEnabled(false);
    cb_wertungeinaus->setChecked(false);
    mp3gruppen->clearContents();
    // One empty row remains, matching the table's initial state.
    mp3gruppen->setRowCount(1);
    mp3gruppenwahl->clear();
    mp3gruppenwahl->setCurrentText({});
}

void TTageditor::BlankSimpleArea() {
    SetBusy({});
    Tag1typvers->setText(" ");
    fFields->ClearColumn(TTagFieldModel::SimpleColumn);
    ShowPage(Tab_TagAbwaertskompatibel, false);
    LockArea(gb_tagabwaertskompatibel, true);
    // The tab changes only when the current one has just been hidden.
    if (PageControl_Tageditor->currentIndex() >= 0 &&
        !PageControl_Tageditor->isTabVisible(PageControl_Tageditor->currentIndex()))
        ActivateFirstVisiblePage();
}

// Hides and locks the extended, extra-tag and cover pages, and resets the rating and groups, which
// belong to the extended tag.
void TTageditor::BlankAdvancedArea() {
    SetBusy({});
    Tag2typvers->setText(" ");
    fFields->ClearColumn(TTagFieldModel::ExtendedColumn);
    ResetRatingAndGroups();
    ShowPage(Tab_Tag, false);
    ShowPage(Tab_TagExt, false);
    ShowPage(Tab_Cover, false);
    fCoverView = QImage();
    imgCoverView->SetImage(fCoverView);
    for (QGroupBox* box : {gb_Tag, gb_TagExt, gb_cover})
        LockArea(box, true);
    ActivateFirstVisiblePage();
}

// Shows "--" in every header label, unlike the empty text ClearHeader sets before a read.
void TTageditor::BlankInfoArea() {
    SetBusy({});
    for (QLabel* label :
         {HI_Spieldauer, HI_frameinf, HI_version, HI_Layer, HI_CRC, HI_Bitrate, HI_samplingrate,
          HI_padded, HI_privatebit, HI_mode, HI_extension, HI_copyright, HI_original, HI_emphasis})
        label->setText("--");
    DI_dateityp->clear();
    DI_dateigroesse->clear();
    DI_Dateidatum->clear();
    ResetRatingAndGroups();
    LockArea(gb_wertung, true);
}

void TTageditor::BlankFile() {
    fCurrentFile.clear();
    fMarqueeText.clear();
    scrollname->setText("--");
    scrollname->setToolTip({});
    GroupBox_scrollname->setToolTip({});
}

// Each part starts with SetBusy({}), so blanking also hides a busy panel that is showing.
void TTageditor::BlankAll() {
    BlankSimpleArea();
    BlankAdvancedArea();
    BlankInfoArea();
    BlankFile();
}

void TTageditor::ShowLanguageMenu(QWidget* source, const QPoint& position) {
    // position is in source's coordinates, hence the mapping to global ones.
    PopupMenuSprache->popup(source->mapToGlobal(position));
}

TTagEditorOutcome OpenTagEditor(QWidget* parent, const QStringList& files,
                                std::shared_ptr<TAFPStore> store) {
    // The editor lives on the stack: anzeigen blocks in ShowModal, and the destructor waits for
    // any job still running.
    TTageditor editor(parent ? parent : MainForm());
    editor.SetFingerprintStore(std::move(store));
    return editor.anzeigen(files);
}

TTagEditorOutcome OpenTagEditor(QWidget* parent, const QString& file, QString* currentFile,
                                std::shared_ptr<TAFPStore> store) {
    TTageditor editor(parent ? parent : MainForm());
    editor.SetFingerprintStore(std::move(store));
    const TTagEditorOutcome outcome = editor.anzeigen(file);
    // currentFile receives LastFile() after the window has closed.
    if (currentFile)
        *currentFile = editor.LastFile();
    return outcome;
}
