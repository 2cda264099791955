// The tag editor on each of its pages (at its minimum size and larger), with the busy panel, its
// pattern dialogs and the cover-type dialog.

#include "Tageditor_CoverDlg_unit.h"
#include "Tageditor_unit.h"
#include "pattern_dialog_unit.h"
#include "screenshots.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <stdexcept>

namespace {
// An MP3 as a tagger leaves it: both tags, a front cover, rating and groups, a long path.
std::filesystem::path MakeSong(const TTempDir& dir) {
    // Every level of the path is long, so path fields in the editor have to shorten or scroll.
    const auto folder = dir.path() / "Musik" / "Rock" / "Die Ärzte" /
                        "Die Bestie in Menschengestalt (Remastered Deluxe Edition 2004)" / "CD 1";
    std::filesystem::create_directories(folder);
    const auto wav = dir.path() / "song.wav";
    const auto mp3 = folder / "03 - Die Ärzte - Schrei nach Liebe (Live in Hamburg).mp3";
    // Both external tools must exit with 0. sox makes six seconds of audio and lame encodes it; if
    // either fails, the shot throws before any tag work starts.
    if (RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav.string()) +
                   " synth 6 pluck C3 pluck E3 pluck G3 remix - - fade q 0.3 6 1 vol 0.6 "
                   "2>/dev/null") != 0 ||
        RunCommand("lame --quiet -V 2 " + ShellQuote(wav.string()) + " " +
                   ShellQuote(mp3.string())) != 0)
        throw std::runtime_error("sox and lame are needed");
    // A 300 by 300 gradient with centred text is drawn and saved as the cover image file.
    QImage cover(300, 300, QImage::Format_RGB32);
    QPainter painter(&cover);
    QLinearGradient gradient(0, 0, 300, 300);
    gradient.setColorAt(0, QColor("#1d3557"));
    gradient.setColorAt(1, QColor("#e63946"));
    painter.fillRect(cover.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(QFont("Sans", 28, QFont::Bold));
    painter.drawText(cover.rect(), Qt::AlignCenter, "Die Bestie");
    painter.end();
    const auto coverFile = dir.path() / "front.jpg";
    cover.save(QString::fromStdString(coverFile.string()));

    TAdvancedTag tag;
    tag.loadfromfile(mp3.string(), true);
    tag.setTrack("3/15");
    tag.setTitle("Schrei nach Liebe");
    tag.setArtist("Die Ärzte");
    tag.setAlbum("Die Bestie in Menschengestalt");
    tag.setYear("1993");
    tag.setGenre("Punk");
    tag.setComment("Single-Auskopplung\nPlatz 9 der deutschen Charts");
    tag.setComposer("Farin Urlaub");
    tag.setEncoder("LAME 3.100");
    tag.setBpm("152");
    tag.setv_rating(4);
    tag.setv_groups("Party/Deutschrock");
    // Picture type 3 is the ID3v2 code for the front cover.
    tag.SetCoverFromFile(coverFile.string(), 3);
    // The advanced tag is saved before the simple tag is written. Both writes go to the same file.
    tag.savetofile(mp3.string(), {}, true);
    TSimpleTag simple;
    simple.setTitle("Schrei nach Liebe");
    // The artist is written here without the umlaut.
    simple.setArtist("Die Arzte");
    simple.setAlbum("Die Bestie in Menschengestalt");
    simple.setYear("1993");
    simple.setTrack("3");
    simple.setgenre("Punk");
    simple.savetofile(mp3.string());
    return mp3;
}

TScreenshot tageditor("tageditor", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TTempDir dir;
    const auto song = MakeSong(dir);
    TTageditor editor;
    editor.Open(QString::fromStdString(song.string()));
    // the file is read in the background
    for (int waited = 0; editor.Working() && waited < 300; ++waited)
        shot.Settle();
    editor.mp3gruppen->selectRow(1);
    editor.show();
    // The smallest size is taken separately in each dimension as the larger of the size hint and
    // the set minimum.
    const QSize minimum = editor.minimumSizeHint().expandedTo(editor.minimumSize());
    const QStringList pages = {"_tag", "_weitere", "_cover", "_id3v1"};
    // Two sizes times four tabs give eight pictures. Names are built as page suffix plus size, for
    // example "_cover_gross".
    for (int large = 0; large < 2; ++large) {
        editor.resize(large ? QSize(1000, 720) : minimum);
        for (int page = 0; page < 4; ++page) {
            // The suffix list is indexed by tab position, so its order has to follow the tab
            // order.
            editor.PageControl_Tageditor->setCurrentIndex(page);
            shot.Settle();
            shot.Save(&editor, pages[page] + (large ? "_gross" : ""));
        }
    }
    // changed, while a save reports its progress
    editor.resize(minimum);
    editor.PageControl_Tageditor->setCurrentIndex(0);
    // The editor is marked as changed before the save panel is shown.
    editor.globchange();
    editor.savemessage_label_dyn->setText(
        QCoreApplication::translate("TTageditor", "Aktualisiere Tag:") + " CopyAudioData (42%)");
    editor.savemessage_panel->adjustSize();
    // The panel is made half as wide as the editor and centred on it. For example, an 800 by 600
    // editor with a 40-pixel panel gives a 400-wide panel at (200, 280).
    editor.savemessage_panel->resize(editor.width() / 2, editor.savemessage_panel->height());
    editor.savemessage_panel->move((editor.width() - editor.savemessage_panel->width()) / 2,
                                   (editor.height() - editor.savemessage_panel->height()) / 2);
    editor.savemessage_panel->show();
    // raise puts the panel above the tab pages, which share its parent area.
    editor.savemessage_panel->raise();
    shot.Settle();
    shot.Save(&editor, "_speichern");
    editor.savemessage_panel->hide();
    editor.hide();
    // The editor is hidden and finished here, before the temporary directory holding the song is
    // removed.
    editor.Finish();
});

// The pattern dialogs of "Aus Dateiname" and "Ändern" over the editor, as they open.
TScreenshot patternDialogs("tageditor_muster", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TTempDir dir;
    const auto song = MakeSong(dir);
    TTageditor editor;
    editor.Open(QString::fromStdString(song.string()));
    for (int waited = 0; editor.Working() && waited < 300; ++waited)
        shot.Settle();
    editor.show();
    editor.resize(editor.minimumSizeHint().expandedTo(editor.minimumSize()));
    // The poll timer starts before the click because the click runs the pattern dialog modally and
    // does not return until the dialog closes. The timer fires inside that modal loop, finds the
    // visible TPatternDialog, sets the pattern if one is given, saves the picture and rejects the
    // dialog, which ends the loop.
    const auto take = [&](QAbstractButton* button, const QString& suffix, const QString& pattern) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<TPatternDialog*>(widget);
                    dialog && dialog->isVisible()) {
                    // The timer is stopped before anything else, so a second tick cannot take a
                    // second picture.
                    poll.stop();
                    if (!pattern.isEmpty())
                        dialog->cboPattern->setEditText(pattern);
                    shot.Settle();
                    shot.Save(dialog, suffix);
                    dialog->reject();
                    return;
                }
        });
        poll.start(10);
        button->click();
    };
    take(editor.btnDateinameZuTagAdvanced, "_aus_dateiname", "%track% - %artist% - %title%");
    // With an empty pattern, the dialog keeps the text it opened with.
    take(editor.aendern, "_umbenennen", {});
    editor.hide();
    editor.Finish();
});

TScreenshot coverDialog("tageditor_coverdlg", [](TScreenshotContext& shot) {
    TTagEditorCoverDlg dialog;
    dialog.show();
    // adjustSize gives the dialog its size hint before the picture is taken.
    dialog.adjustSize();
    shot.Settle();
    shot.Save(&dialog);
});
} // namespace
