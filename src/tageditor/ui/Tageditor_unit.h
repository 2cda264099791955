#pragma once

#include "formhook_unit.h"
#include "mediainfo_definitions_unit.h"
#include "tag_fields_unit.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimer;
class QToolButton;
class TAdvancedTag;
class TAFPStore;
class TChangeJournal;
class TSimpleTag;
class TCoverView;
class TTagFieldModel;

// What a display of the tag editor did to its file.
enum class TTagEditorOutcome {
    Unchanged,   // nothing written: cancelled, or closed without a change
    FileChanged, // acted on at once (renamed, a tag deleted), but no tags saved
    TagsSaved,   // "Ok" saved changed values (after whatever else was done to the file)
};

// The tag editor: one media file's technical values (playing time, bit rate, sampling rate, MPEG
// header flags), its type, size and date, its extended tag (ID3v2, Vorbis comment, Windows Media
// attributes, RIFF INFO or MIDI texts) with the items kept unmapped and the covers, the ID3v1 tag
// beside it, and the user's rating and groups. Formats the tag library only reads are shown
// locked.
//
// Opened on several files, it shows the fields they share with their values and those that differ
// as "<verschiedene>", and writes only the fields the user changed to each file (one step of the
// change journal); the tools for one file (covers, renaming, the header) rest meanwhile.
//
// Reading the header, loading and writing tags run on a worker thread while the window shows the
// busy panel, so large files do not freeze it; the window is disabled meanwhile. The tag objects
// belong to that worker while it runs and to the window otherwise.
class TTageditor : public TFormHook {
    Q_OBJECT
public:
    explicit TTageditor(QWidget* parent = nullptr);
    ~TTageditor() override;

    // Shows the window modally for the file; what it did to the file. Edits that were cancelled
    // changed nothing; deleting a tag or renaming acts on the file at once.
    TTagEditorOutcome anzeigen(const QString& filename);
    TTagEditorOutcome anzeigen(const QStringList& files);

    // The steps of anzeigen, for callers that drive the window themselves (tests, screenshots):
    // Open starts loading the file into the (hidden) window, which shows it once Working() is
    // false again; Finish clears it again.
    void Open(const QString& filename);
    void Open(const QStringList& files);
    void Finish();
    // The files shown; after a save of several files that failed for some, those left to retry.
    const QStringList& Files() const { return fFiles; }

    // The tag fields shown: the extended tag and ID3v1 as columns. Editing a value through the
    // model is editing it in the window.
    TTagFieldModel& Fields() const { return *fFields; }

    // The fingerprint store the saves keep up to date (they leave the audio as it was), so that
    // a saved file is not decoded again; nullptr: none.
    void SetFingerprintStore(std::shared_ptr<TAFPStore> store) { fFingerprints = std::move(store); }
    // The change journal that records the editor's writes (each save and each tool that writes
    // is one action); nullptr records nothing. The program sets it once at start; it must
    // outlive every editor.
    static void SetChangeJournal(TChangeJournal* journal) { sJournal = journal; }

    // A load, write or tag deletion runs in the background (the window is disabled meanwhile).
    bool Working() const { return fWorking; }

    // The state the tools share.
    bool Modified() const { return fModified; }
    const QString& CurrentFile() const { return fCurrentFile; }
    // The file shown last, also after the window was cleared (after a rename: its new path).
    const QString& LastFile() const { return fLastFile; }
    void globchange();

    // Buttons and tools; each is also what its control does.
    void OkClick();
    void AbbruchClick();
    void ID3v1ID3v2Click();
    void ID3v2ID3v1Click();
    void DateinameZuTag(bool advanced);
    void TitelArtistTauschen(bool advanced);
    void AlbumAusVerzeichnis(bool advanced);
    void TagLoeschen(bool advanced);
    void aendernClick();
    void abspielenClick();
    void B_dateieigenschaftenClick();
    void inzwablageClick();
    void dateiscannenClick();
    void lbmoretagsDblClick();
    void btnCoverhinzufuegenClick();
    void btnCoverspeichernunterClick();
    void btnCoverAlleLoeschenClick();
    void cb_wertungeinausClick();
    void gr_hinzfClick();
    void gr_entfClick();
    // The group names of the grid joined by "/", as saved.
    QString GroupsForSaving() const;
    // Enters the groups of a "/"-separated list into the grid with the marker letter.
    void EnterGroups(const QString& text, const QString& marker);
    // The picture shown on the cover page (null when none).
    const QImage& ShownCover() const { return fCoverView; }

    // Top and right.
    QGroupBox* GroupBox_scrollname = nullptr;
    QLabel* scrollname = nullptr;
    QPushButton* aendern = nullptr;
    QMenu* PopupMenu_Dateiname = nullptr;
    QMenu* PopupMenuSprache = nullptr;
    QGroupBox* MP3Infobox = nullptr;
    QLabel* HI_Spieldauer = nullptr;
    QLabel* HI_frameinf = nullptr;
    QLabel* HI_version = nullptr;
    QLabel* HI_Layer = nullptr;
    QLabel* HI_CRC = nullptr;
    QLabel* HI_Bitrate = nullptr;
    QLabel* HI_samplingrate = nullptr;
    QLabel* HI_padded = nullptr;
    QLabel* HI_privatebit = nullptr;
    QLabel* HI_mode = nullptr;
    QLabel* HI_extension = nullptr;
    QLabel* HI_copyright = nullptr;
    QLabel* HI_original = nullptr;
    QLabel* HI_emphasis = nullptr;
    QPushButton* dateiscannen = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* DI_dateityp = nullptr;
    QLabel* DI_dateigroesse = nullptr;
    QLabel* DI_Dateidatum = nullptr;
    QPushButton* B_dateieigenschaften = nullptr;
    QGroupBox* gb_wertung = nullptr;
    QCheckBox* cb_wertungeinaus = nullptr;
    QSlider* trwertung = nullptr;
    QTableWidget* mp3gruppen = nullptr;
    QComboBox* mp3gruppenwahl = nullptr;
    QPushButton* gr_hinzf = nullptr;
    QPushButton* gr_entf = nullptr;

    // Pages.
    QTabWidget* PageControl_Tageditor = nullptr;
    QWidget* Tab_Tag = nullptr;
    QWidget* Tab_TagExt = nullptr;
    QWidget* Tab_Cover = nullptr;
    QWidget* Tab_TagAbwaertskompatibel = nullptr;
    QGroupBox* gb_Tag = nullptr;
    QLabel* Tag2typvers = nullptr;
    QToolButton* btntauschenadvanced = nullptr;
    QToolButton* btnAlbzuTagadvanced = nullptr;
    QPushButton* btnDateinameZuTagAdvanced = nullptr;
    QPushButton* ID3v2ID3v1 = nullptr;
    QPushButton* btnloescheadvancedtag = nullptr;
    QGroupBox* gb_TagExt = nullptr;
    QListWidget* lbmoretags = nullptr;
    QGroupBox* gb_cover = nullptr;
    QComboBox* cbxCover = nullptr;
    TCoverView* imgCoverView = nullptr;
    QPushButton* btnCoverhinzufuegen = nullptr;
    QPushButton* btnCoverspeichernunter = nullptr;
    QPushButton* btnCoverAlleLoeschen = nullptr;
    QGroupBox* gb_tagabwaertskompatibel = nullptr;
    QLabel* Tag1typvers = nullptr;
    QToolButton* btntauschentagsimple = nullptr;
    QToolButton* btnAlbzuTagsimple = nullptr;
    QPushButton* btnDateinameZuTagSimple = nullptr;
    QPushButton* ID3v1ID3v2 = nullptr;
    QPushButton* btnloeschesimpletag = nullptr;

    // Bottom row and busy panel.
    QPushButton* Abbruch = nullptr;
    QPushButton* abspielen = nullptr;
    QCheckBox* c_unicodetagserzeugen = nullptr;
    QPushButton* Ok = nullptr;
    QFrame* savemessage_panel = nullptr;
    QLabel* savemessage_label_bittewarten = nullptr;
    QLabel* savemessage_label_dyn = nullptr;

signals:
    // A background step (load, write, tag deletion) has ended and its result is shown.
    void WorkFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    // The page of the extended tag (advanced) or of the ID3v1 tag: its fields as a view of one
    // column of the field model, and its tools.
    QWidget* BuildFieldPage(bool advanced);
    QWidget* BuildMoreTagsPage();
    QWidget* BuildCoverPage();
    QWidget* BuildInfoColumn();
    void ConnectChanges();

    void ShowFileName();
    // Reads the file's header and tags in a background job and shows them; then follows.
    void LoadFile(const QString& filename, bool doalwaysframescan, bool donotframescan,
                  std::function<void()> then);
    void ClearHeader();
    void ShowHeader(bool read, const RHeaderinf& header);
    void FillControls();
    // Loads the tags of several files into the field model in a background job.
    // Unchanged, unsaved and blank: how every opening begins.
    void StartOver();
    void LoadFiles();
    // Writes the changed fields to every file of several in a background job.
    void WriteManyFiles();
    // Opened on several files (also when a save left only one of them to retry).
    bool Many() const { return fMany; }
    // The value of a field in the page of the extended tag or of ID3v1, and setting it as an edit.
    QString FieldText(TTagField field, bool advanced) const;
    void SetFieldText(TTagField field, bool advanced, const QString& value);
    // Writes the controls' values in a background job; then(written) follows (a box told why
    // not).
    void WriteTags(std::function<void(bool written)> then);
    void RefreshCoverList(bool selectLast);
    void ShowSelectedCover();
    void SetBusy(const QString& text);
    void ShowPage(QWidget* page, bool visible);
    void LockArea(QGroupBox* box, bool locked);
    void BlankSimpleArea();
    void BlankAdvancedArea();
    void BlankInfoArea();
    void BlankFile();
    void BlankAll();
    void ResetRatingAndGroups();
    void ActivateFirstVisiblePage();
    void MarqueeTick();
    void SetCaption();
    void ShowLanguageMenu(QWidget* source, const QPoint& position);
    // Stores the language for the next start; an empty code removes the choice.
    void LanguageChoice(const QString& code);

    // Starts work in a background job and returns; the window is disabled (its input waits) and
    // refuses to close until then runs here with what the work threw, if anything.
    void RunWork(std::function<void()> work,
                 std::function<void(const std::exception_ptr& failure)> then);
    // Status texts of the worker, shown in the busy panel on this thread.
    void PostBusy(const std::string& text);
    // The save progress of the extended tag writer.
    void SaveProgress(std::int64_t ges, std::int64_t done, const std::string& inf);

    static inline TChangeJournal* sJournal = nullptr;
    std::unique_ptr<TSimpleTag> fTagS;
    std::unique_ptr<TAdvancedTag> fTagA;
    std::shared_ptr<TAFPStore> fFingerprints;
    QImage fCoverView;
    QByteArray fCoverFormat; // the decoder's name of the shown picture ("jpeg", "png", ...)
    QString fCoverMime;      // the stored MIME of the shown cover
    QString fCurrentFile;
    QStringList fFiles;
    bool fMany = false;
    TTagFieldModel* fFields = nullptr;
    QTableView* fTagView = nullptr;
    QTableView* fSimpleView = nullptr;
    QString fLastFile;
    bool fModified = false;
    bool fFileChanged = false; // renamed or a tag deleted during this display
    bool fTagsSaved = false;   // "Ok" saved during this display
    bool fWorking = false;
    QString fMarqueeText;
    QTimer* fMarquee = nullptr;
};

// Opens the tag editor for the file, modally over parent; what it did to the file (unless
// Unchanged, the caller reads the file's tags again). When the user renamed the file, currentFile
// (if given) receives its new path; otherwise it receives the path given. Its saves keep store's
// fingerprint of the file.
TTagEditorOutcome OpenTagEditor(QWidget* parent, const QString& file,
                                QString* currentFile = nullptr,
                                std::shared_ptr<TAFPStore> store = nullptr);
// Opens the tag editor for several files at once (one file: as above); whether it wrote tags.
TTagEditorOutcome OpenTagEditor(QWidget* parent, const QStringList& files,
                                std::shared_ptr<TAFPStore> store = nullptr);
