// The tools of the tag editor: copying between the tags, names from the file's path, deleting a
// tag, renaming, playing, the header scan, covers, rating, groups and the language menu.

#include "Tageditor_unit.h"

#include "Tageditor_CoverDlg_unit.h"
#include "afpidentify_unit.h"
#include "change_journal_unit.h"
#include "debug_unit.h"
#include "mainunit.h"
#include "mcutil_unit.h"
#include "mediainfo_unit.h"
#include "messagebox_unit.h"
#include "os_api_unit.h"
#include "pattern_dialog_unit.h"
#include "qtbridge_unit.h"
#include "tag_advanced_unit.h"
#include "tag_field_model_unit.h"
#include "tag_simple_unit.h"
#include "tageditor_text_unit.h"
#include "uidialogs_unit.h"
#include "unicode_util_unit.h"
#include "verocantine_glob_unit.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSlider>
#include <QTableWidget>
#include <QUrl>

#include <exception>
#include <memory>
#include <tuple>

namespace {
// Converts a QString to a std::string through QString::toStdString, which produces UTF-8; Q does
// the reverse.
std::string Std(const QString& text) {
    return text.toStdString();
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The patterns offered besides the last one used: the common ways music files are named.
const QStringList kFromNamePatterns = {QString::fromStdString(kTagEditorFromNamePatternDefault),
                                       "%artist% - %title%",
                                       "%track% - %artist% - %title%",
                                       "[%track% ]%title%",
                                       "%artist%/%album%/[%track% - ]%title%",
                                       "%artist%/%album%/%track% %title%"};
// The first entry is the default pattern. %track:2% fills the track number with zeros to two
// digits, for example 3 becomes 03.
const QStringList kRenamePatterns = {QString::fromStdString(kTagEditorRenamePatternDefault),
                                     "%track:2% %title%", "%track:2% - %artist% - %title%",
                                     "%artist% - %album% - %track:2% - %title%"};

// Only a Yes answer counts as agreement; No and any other answer are a refusal.
bool Confirm(const QString& text) {
    return ShowMessage(TMsgKind::Confirmation, TMsgButtons::YesNo, Std(text)) == TMsgAnswer::Yes;
}

// Group names are compared in this German upper-case form, so two names that differ only in case
// count as the same group.
QString UpperDE(const QString& text) {
    return QString::fromStdString(UpperCaseDE(Std(text)));
}

// A cell without an item reads as empty text, so callers never have to tell an empty cell from a
// missing one.
QString CellText(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

// The first write to a cell creates its item, and the grid takes ownership of it.
void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
    if (QTableWidgetItem* item = grid->item(row, column))
        item->setText(text);
    else
        grid->setItem(row, column, new QTableWidgetItem(text));
}

// The file dialogs' filters.
const char* const kOpenCoverFilter =
    "Alle Cover Dateien (*.gif *.png *.jpg *.jpeg *.bmp *.tif *.tiff);;GIF-Bild (*.gif);;"
    "Portable Network Graphics (*.png);;JPEG-Grafikdatei (*.jpg);;JPEG-Grafikdatei (*.jpeg);;"
    "Bitmaps (*.bmp);;TIFF-Grafiken (*.tif);;TIFF-Grafiken (*.tiff);;Alle Dateien (*)";
const char* const kSaveCoverFilter =
    "Alle Cover Dateien (*.gif *.png *.jpg *.jpeg *.bmp *.tif *.tiff);;Alle Dateien (*)";
} // namespace

// ---- copying between the tags ---------------------------------------------------------------

void TTageditor::ID3v1ID3v2Click() {
    // The false page is the ID3v1 one, so this copies ID3v1 into the extended tag, field by field.
    // Only fields that exist in ID3v1 are copied.
    globchange();
    for (const RTagFieldInfo& info : kTagFields)
        if (info.id3v1 != nullptr)
            SetFieldText(info.field, true, FieldText(info.field, false));
}

void TTageditor::ID3v2ID3v1Click() {
    globchange();
    // texts as they are (an ID3v1 write cuts them); a typed genre that is no entry of the list
    // becomes none, which saves as no genre; of the comment its first line
    for (const RTagFieldInfo& info : kTagFields)
        if (info.id3v1 != nullptr) {
            // section('\n', 0, 0) keeps the text before the first line feed, for example "a\nb"
            // gives "a"; a comment without a line feed is copied whole.
            const QString value = FieldText(info.field, true);
            SetFieldText(info.field, false,
                         info.field == TTagField::Comment ? value.section('\n', 0, 0) : value);
        }
}

// ---- names from the path --------------------------------------------------------------------

void TTageditor::DateinameZuTag(bool advanced) {
    // The page's field of each pattern field; none where the page has no such field.
    const auto fieldOf = [this, advanced](TNamingField naming) -> std::optional<TTagField> {
        // A pattern field maps to no page field when it has no tag field, when the page's grid has
        // no row for it, or, on the ID3v1 page, when it has no ID3v1 counterpart.
        const std::optional<TTagField> field = TagFieldOfNamingField(naming);
        if (!field || Fields().RowOf(*field) < 0 ||
            (!advanced && TagFieldInfo(*field).id3v1 == nullptr))
            return std::nullopt;
        return field;
    };
    // The path is taken once, so the preview and the final parse both use the same file.
    const QString file = fCurrentFile;
    const auto preview = [&](const TNamingPattern& pattern) {
        // Called by the dialog for each pattern shown. It lists every field the path yields as its
        // name, its current value and the value that would be taken, or marks a field the page
        // cannot hold as not taken.
        TPatternDialog::RPreview result;
        const std::optional<TPathFields> fields = TagFieldsFromPath(pattern, file);
        if (!fields) {
            result.problem = tr("Der Dateiname passt nicht zum Muster.");
            return result;
        }
        for (const auto& [naming, value] : *fields) {
            const std::optional<TTagField> field = fieldOf(naming);
            result.fields.push_back({QString::fromLatin1(TNamingPattern::FieldName(naming)),
                                     field ? FieldText(*field, advanced) : QString(),
                                     field ? value : tr("(wird nicht übernommen)")});
        }
        return result;
    };
    TPatternDialog dialog(TPatternDialog::TKind::FieldsFromName,
                          QStringList{Q(TagEditorFromNamePattern())} << kFromNamePatterns, preview,
                          this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The preview results are not kept, so the path is parsed again after the dialog is accepted.
    // A pattern that throws or does not fit changes nothing and is not remembered.
    std::optional<TPathFields> fields;
    try { // the dialog confirms only a pattern that fits
        fields = TagFieldsFromPath(TNamingPattern(Std(dialog.Pattern())), file);
    } catch (const ENamingPattern&) {
    }
    if (!fields)
        return;
    // The pattern is remembered only after it has yielded fields for this file.
    SetTagEditorFromNamePattern(Std(dialog.Pattern()));
    globchange();
    for (const auto& [naming, value] : *fields)
        if (const std::optional<TTagField> field = fieldOf(naming))
            SetFieldText(*field, advanced, value);
}

void TTageditor::TitelArtistTauschen(bool advanced) {
    globchange();
    // The old title is saved first because the second SetFieldText would otherwise read the artist
    // just written.
    const QString oldTitle = FieldText(TTagField::Title, advanced);
    SetFieldText(TTagField::Title, advanced, FieldText(TTagField::Artist, advanced));
    SetFieldText(TTagField::Artist, advanced, oldTitle);
}

void TTageditor::AlbumAusVerzeichnis(bool advanced) {
    SetFieldText(TTagField::Album, advanced, AlbumFromFolder(fCurrentFile));
}

// ---- acting on the file ---------------------------------------------------------------------

void TTageditor::TagLoeschen(bool advanced) {
    // The user is asked first because the deletion runs at once, not at the next save.
    if (!Confirm(tr("Tag vollständig löschen? (wird sofort ausgeführt)")))
        return;
    globchange();
    // The path and the raw tag pointers are taken on the UI thread, so the worker reads no member
    // of the window, and the tag objects must live until the work has ended.
    const std::string file = Std(fCurrentFile);
    TSimpleTag* tagS = fTagS.get();
    TAdvancedTag* tagA = fTagA.get();
    // Set before the work starts, so it stays true even when the deletion fails.
    fFileChanged = true;
    RunWork(
        [this, advanced, file, tagS, tagA, store = fFingerprints] {
            // Both scopes last for the whole deletion; everything done under TJournalActionScope
            // is grouped as one "editor" action of sJournal.
            const TAFPStoreCarry carry(store.get(), file);
            const TJournalActionScope action(sJournal, "editor");
            // Only the extended tag's deletion reports progress, through SaveProgress.
            if (advanced)
                tagA->kill(file, [this](std::int64_t ges, std::int64_t done,
                                        const std::string& inf) { SaveProgress(ges, done, inf); });
            else
                tagS->remove(file); // deleted means gone, not an empty tag left behind
        },
        // the result is not reported: the page is blanked all the same
        [this, advanced](const std::exception_ptr&) {
            // The page that was acted on is blanked, whether the deletion succeeded or failed.
            if (advanced)
                BlankAdvancedArea();
            else
                BlankSimpleArea();
        });
}

void TTageditor::aendernClick() {
    // A rename alone changes no tag: the values shown stay unmodified (and are no vote).
    const QFileInfo current(fCurrentFile);
    const QString folder = current.absolutePath();
    // The values shown: the extended tag's, else the ID3v1 tag's.
    const auto shown = [](const QString& advanced, const QString& simple) {
        // The extended tag's value wins unless it is blank after trimming. For example, an
        // extended value of "  " and an ID3v1 value of "Abba" give "Abba".
        return Std(!advanced.trimmed().isEmpty() ? advanced : simple);
    };
    const auto number = [](const QString& advanced, const QString& simple) {
        const QString text = !advanced.trimmed().isEmpty() ? advanced : simple;
        // Takes up to nine leading digits after any whitespace, which always fits an int. "03/12"
        // gives 3, "2001-05" gives 2001, and "abc" or an empty text gives 0.
        static const QRegularExpression leadingDigits("^\\s*(\\d{1,9})");
        return leadingDigits.match(text).captured(1).toInt();
    };
    RNamingValues values;
    // Returns the pair in the order extended first, ID3v1 second, which is the order shown and
    // number expect.
    const auto both = [this](TTagField field) {
        return std::pair{FieldText(field, true), FieldText(field, false)};
    };
    values.artist = std::apply(shown, both(TTagField::Artist));
    values.title = std::apply(shown, both(TTagField::Title));
    values.album = std::apply(shown, both(TTagField::Album));
    values.genre = std::apply(shown, both(TTagField::Genre));
    values.track = std::apply(number, both(TTagField::Track));
    values.year = std::apply(number, both(TTagField::Year));
    // BPM comes only from the extended tag; the ID3v1 side is passed empty.
    values.bpm = number(FieldText(TTagField::Bpm, true), {});
    values.ext = Std(current.suffix());
    // completeBaseName drops only the last suffix, for example "a.b.mp3" gives "a.b" with ext
    // "mp3".
    values.fileName = Std(current.completeBaseName());
    const auto preview = [&](const TNamingPattern& pattern) {
        TPatternDialog::RPreview result;
        // An empty name is reported to the dialog as a problem.
        result.name = NameByPattern(pattern, values);
        if (result.name.isEmpty())
            result.problem = tr("Das Muster ergibt für diese Datei keinen Namen (die Felder des "
                                "Namens sind leer).");
        return result;
    };
    TPatternDialog dialog(TPatternDialog::TKind::Rename,
                          QStringList{Q(TagEditorRenamePattern())} << kRenamePatterns, preview,
                          this);
    if (dialog.edtName->text().isEmpty()) // the pattern gives no name: the present one
        dialog.edtName->setText(current.fileName().trimmed());
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        // The pattern is stored in the form TNamingPattern::Text gives back. A pattern that does
        // not parse throws and is not stored, while the rename still goes on with the typed name.
        SetTagEditorRenamePattern(TNamingPattern(Std(dialog.Pattern())).Text());
    } catch (const ENamingPattern&) {
        // a name typed by hand under a pattern left unfinished: nothing to remember
    }
    const QString answer = dialog.Name();
    // An unchanged name starts no work and leaves fFileChanged alone.
    if (answer == current.fileName())
        return;
    // The name stays in the file's folder and is one every file system takes; an existing file of
    // that name is never replaced.
    const QString target = QDir(folder).filePath(answer);
    // Checked before any file operation, so an unsuitable name touches nothing on disk.
    if (!IsPortableFileName(answer)) {
        Warn(tr("Fehler beim Umbenennen der Datei"));
        return;
    }
    // Set before the work starts, so it stays true even when the rename fails.
    fFileChanged = true;
    // Through the change journal, so that the history window undoes it; it reads the whole file.
    RunWork(
        [from = Std(fCurrentFile), to = Std(target)] {
            // With a journal the move is recorded as an "editor" action. Without one, a false
            // result from MoveFileTo becomes an exception with empty text, so the user sees only
            // the generic message.
            if (sJournal) {
                const TJournalActionScope action(sJournal, "editor");
                sJournal->Move(from, to);
            } else if (!MoveFileTo(from, to, true)) {
                throw std::runtime_error(std::string());
            }
        },
        [this, target](const std::exception_ptr& failure) {
            if (failure) {
                // the journal says why; a plain rename does not
                std::string reason;
                // The exception is rethrown only to read its text; an exception that is not a
                // std::exception leaves the reason empty.
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    reason = error.what();
                } catch (...) {
                }
                Warn(tr("Fehler beim Umbenennen der Datei") +
                     (reason.empty() ? QString() : "\n" + Q(reason)));
                return;
            }
            // The new path is adopted only after success, both as the current and as the last
            // file.
            fCurrentFile = target;
            fLastFile = target;
            ShowFileName();
        });
}

void TTageditor::abspielenClick() {
    Debug_Log("Tageditor Abspielen: " + Std(fCurrentFile));
    QString error;
    // The desktop's handler for the file's type opens it; a failure shows the reason OpenUrl gave.
    if (!UiDialogs().OpenUrl(QUrl::fromLocalFile(fCurrentFile), error))
        Warn(error);
}

void TTageditor::B_dateieigenschaftenClick() {
    // the desktop has no common properties window: its file manager shows the file's folder
    QString error;
    if (!UiDialogs().OpenUrl(QUrl::fromLocalFile(QFileInfo(fCurrentFile).absolutePath()), error))
        Warn(error);
}

void TTageditor::inzwablageClick() {
    QApplication::clipboard()->setText(fCurrentFile);
}

void TTageditor::dateiscannenClick() {
    // Every header label is reset to "--" before the scan, so values of an earlier file do not
    // stay while it reads.
    for (QLabel* label :
         {HI_Spieldauer, HI_frameinf, HI_version, HI_Layer, HI_CRC, HI_Bitrate, HI_samplingrate,
          HI_padded, HI_privatebit, HI_mode, HI_extension, HI_copyright, HI_original, HI_emphasis})
        label->setText("--");
    SetBusy(tr("Lese Frameheader"));
    // every frame of the file is read: in the background
    struct RScan {
        // Shared by the work and the finish handler. read stays false unless ReadFrameHeader
        // reported success.
        RHeaderinf header;
        bool read = false;
    };
    auto scan = std::make_shared<RScan>();
    RunWork(
        [this, scan, file = Std(fCurrentFile)] {
            // The worker cannot touch widgets, so status texts reach the busy display through
            // PostBusy.
            scan->read = TMediaInfo::ReadFrameHeader(
                file, true, false, [this](const std::string& status) { PostBusy(status); },
                scan->header);
        },
        [this, scan](const std::exception_ptr& failure) {
            // The busy state and the labels are cleared first; the header is shown only when no
            // exception ended the scan, and ShowHeader receives read so it can tell an unread
            // header.
            SetBusy({});
            ClearHeader();
            // after a failure the labels stay empty
            if (!failure)
                ShowHeader(scan->read, scan->header);
        });
}

void TTageditor::lbmoretagsDblClick() {
    // Double-clicking shows the chosen item's full text in a box.
    if (QListWidgetItem* item = lbmoretags->currentItem())
        Warn(item->text());
}

// ---- covers ---------------------------------------------------------------------------------

void TTageditor::btnCoverhinzufuegenClick() {
    // The chooser opens in the current file's folder.
    const QString picture =
        UiDialogs().ChooseOpenFile(this, tr("Cover hinzufügen/ändern"),
                                   QFileInfo(fCurrentFile).absolutePath(), kOpenCoverFilter);
    if (picture.isEmpty())
        return;
    {
        // The dialog lives only in this block and is gone before the cover list is refreshed.
        TTagEditorCoverDlg dialog(this);
        std::uint8_t type = kCoverTypeDefault;
        if (dialog.Anzeigen(type) == TTagEditorCoverDlg::kResultOk) {
            bool added = false;
            try {
                // An exception counts like a false result, so both end in the same warning.
                added = fTagA->SetCoverFromFile(Std(picture), type);
            } catch (const std::exception&) {
                added = false;
            }
            if (!added)
                Warn(tr("Fehler beim Laden des Covers, bitte wählen Sie eine andere Datei bzw. "
                        "einen anderen Dateityp"));
        }
    }
    // The list is refreshed and globchange called even when the dialog was cancelled or loading
    // failed.
    RefreshCoverList(true);
    globchange();
}

void TTageditor::btnCoverspeichernunterClick() {
    if (fCoverView.isNull())
        return;
    // The extension follows the cover's format. "jpeg" gives ".jpg" when the MIME type is
    // image/jpeg or image/jpg and ".jpeg" otherwise, and an unknown or empty format gives ".bmp",
    // matching the writer's fallback to "bmp".
    QString extension = ".bmp";
    if (fCoverFormat == "jpeg")
        extension = fCoverMime == "image/jpeg" || fCoverMime == "image/jpg" ? ".jpg" : ".jpeg";
    else if (fCoverFormat == "png")
        extension = ".png";
    else if (fCoverFormat == "gif")
        extension = ".gif";
    else if (fCoverFormat == "tiff")
        extension = ".tiff";
    const QFileInfo file(fCurrentFile);
    const QString proposal =
        QDir(file.absolutePath()).filePath(file.completeBaseName()) + "_Cover" + extension;
    const QString target =
        UiDialogs().ChooseSaveFile(this, tr("Exportieren"), proposal, kSaveCoverFilter);
    if (target.isEmpty())
        return;
    // An existing file is replaced only after a Yes.
    if (QFileInfo::exists(target) && !Confirm(tr("Datei existiert bereits, überschreiben?")))
        return;
    // written beside and moved over, so a failed write leaves an existing file as it was
    QSaveFile out(target);
    QImageWriter writer(&out, fCoverFormat.isEmpty() ? QByteArray("bmp") : fCoverFormat);
    // The chain stops at the first failure, and commit runs only after a complete write.
    if (!out.open(QIODevice::WriteOnly) || !writer.write(fCoverView) || !out.commit())
        Warn(target + "\n\r" +
             (writer.error() != QImageWriter::UnknownError || out.errorString().isEmpty()
                  ? writer.errorString()
                  : out.errorString()));
}

void TTageditor::btnCoverAlleLoeschenClick() {
    fTagA->ClearCovers();
    RefreshCoverList(false);
    globchange();
}

// ---- rating and groups ----------------------------------------------------------------------

void TTageditor::cb_wertungeinausClick() {
    globchange();
    if (cb_wertungeinaus->isChecked()) {
        trwertung->setEnabled(true);
    } else {
        // Unchecking resets the slider to 1 before disabling it, so a later check starts from 1.
        trwertung->setValue(1);
        trwertung->setEnabled(false);
    }
}

// Each group name split from text is matched against column 0 in German upper case. A new name is
// written to the last row, which is reused when its name is empty and added otherwise, with the
// marker in brackets. A known name gets the marker added when it is missing: "[A]" with marker "B"
// turns into " A ", then "A", then "[AB]".
void TTageditor::EnterGroups(const QString& text, const QString& marker) {
    for (const QString& part : SplitGroups(text)) {
        const QString upper = UpperDE(part);
        int found = -1;
        // The search runs on after a match, so the last matching row wins.
        for (int row = 0; row < mp3gruppen->rowCount(); ++row)
            if (UpperDE(CellText(mp3gruppen, row, 0).trimmed()) == upper)
                found = row;
        if (found < 0) {
            if (!CellText(mp3gruppen, mp3gruppen->rowCount() - 1, 0).isEmpty())
                mp3gruppen->setRowCount(mp3gruppen->rowCount() + 1);
            const int last = mp3gruppen->rowCount() - 1;
            SetCell(mp3gruppen, last, 0, part);
            SetCell(mp3gruppen, last, 1, "[" + marker + "]");
            globchange();
        } else if (!CellText(mp3gruppen, found, 1).contains(marker)) {
            QString markers = CellText(mp3gruppen, found, 1);
            markers.replace('[', ' ').replace(']', ' ');
            SetCell(mp3gruppen, found, 1, "[" + markers.trimmed() + marker + "]");
        }
    }
}

void TTageditor::gr_hinzfClick() {
    // Without a chosen name, the user is offered a new group whose name is typed in.
    QString name = mp3gruppenwahl->currentText().trimmed();
    if (name.isEmpty()) {
        if (!Confirm(tr("Bitte wählen Sie eine Gruppe aus, die Sie der Datei zuordnen möchten!") +
                     "\n" +
                     tr("Wollen Sie jetzt eine neue Gruppe anlegen und dieser Datei zuordnen?")))
            return;
        QString answer;
        if (!UiDialogs().InputText(this, tr("Gruppenname"),
                                   tr("Bitte neuen Gruppennamen eingeben:"), answer))
            return;
        name = answer.trimmed();
    }
    if (name.isEmpty())
        return;
    const QString upper = UpperDE(name);
    // A name already present, compared in German upper case, is refused with a note.
    for (int row = 0; row < mp3gruppen->rowCount(); ++row)
        if (UpperDE(CellText(mp3gruppen, row, 0).trimmed()) == upper) {
            Inform(tr("Diese Gruppe ist bereits zugeordnet!"));
            return;
        }
    int target = -1;
    // The last row with an empty name is reused; otherwise a row is taken at the end as in
    // EnterGroups.
    for (int row = 0; row < mp3gruppen->rowCount(); ++row)
        if (CellText(mp3gruppen, row, 0).isEmpty())
            target = row;
    if (target < 0) {
        if (!CellText(mp3gruppen, mp3gruppen->rowCount() - 1, 0).isEmpty())
            mp3gruppen->setRowCount(mp3gruppen->rowCount() + 1);
        target = mp3gruppen->rowCount() - 1;
    }
    SetCell(mp3gruppen, target, 0, name);
    // The added group starts with no markers.
    SetCell(mp3gruppen, target, 1, {});
    globchange();
}

void TTageditor::gr_entfClick() {
    const QModelIndexList selected = mp3gruppen->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        Inform(tr("Bitte zuerst die Gruppe wählen, aus der diese Datei entfernt werden soll!"));
        return;
    }
    // Only the first selected row is cleared, and the row itself stays. Its empty name is skipped
    // by GroupsForSaving and can be reused by gr_hinzfClick.
    const int row = selected.first().row();
    SetCell(mp3gruppen, row, 0, {});
    SetCell(mp3gruppen, row, 1, {});
    globchange();
}

QString TTageditor::GroupsForSaving() const {
    QStringList names;
    for (int row = 0; row < mp3gruppen->rowCount(); ++row) {
        const QString name = CellText(mp3gruppen, row, 0).trimmed();
        if (!name.isEmpty())
            names << name;
    }
    // Names are joined with "/", and empty rows are skipped: rows "Rock", "" and " Pop " give
    // "Rock/Pop".
    return names.join('/');
}

// ---- language -------------------------------------------------------------------------------

void TTageditor::LanguageChoice(const QString& code) {
    // the main window keeps the choice and tells the user
    auto* mainform = qobject_cast<TMainform*>(MainForm());
    // Without a main window of type TMainform nothing happens; an empty code resets the language
    // instead of setting one.
    if (!mainform)
        return;
    if (code.isEmpty())
        mainform->ResetLanguage();
    else
        mainform->SetLanguage(code);
}
