// The help: which manual is found (program directory or installed layout, the translated file
// name with the German manual standing in), and F1, "Programmdokumentation" and the product
// window's button opening it.

#include "help_unit.h"
#include "mainunit.h"
#include "productinfo_unit.h"
#include "ui_test_support.h"
#include "verocantine_glob_unit.h"

#include <QAction>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

namespace fs = std::filesystem;

namespace {
// The two manual names that File() combines with a location; the translator below maps the first
// to the second.
const QString kGerman = "Verocantine_Handbuch.pdf";
const QString kEnglish = "Verocantine_Manual.pdf";

// The English translation's entry for the manual's file name, without a .qm file.
class TManualNameTranslator : public QTranslator {
public:
    // installTranslator reports false for a translator that calls itself empty, and the test
    // verifies its result, so this must be false even without a .qm file.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*,
                      int) const override {
        // Only the Help context's German file name is translated; any other text gets an empty
        // answer and keeps its source text.
        if (QByteArray(context) == "Help" && QByteArray(sourceText) == kGerman.toUtf8())
            return kEnglish;
        return {};
    }
};

// Both the expected path and ManualFilePath's answer are compared as text, so the expected one is
// normalized first.
QString Path(const fs::path& path) {
    return QString::fromStdString(path.lexically_normal().string());
}
} // namespace

class THelpTest : public QObject {
    Q_OBJECT
private slots:
    // Each test gets a fresh data directory, scripted boxes and dialogs, and a temporary root;
    // startpfad_read is saved, then pointed at root/bin so the program seems to run from there.
    void init() {
        data = std::make_unique<TFreshDataDirectory>();
        boxes = std::make_unique<TScriptedMessageBox>();
        dialogs = std::make_unique<TScriptedUiDialogs>();
        programDirectory = startpfad_read;
        // an installation: bin/ holds the program, share/verocantine/manual the manuals
        root = std::make_unique<TTempDir>();
        fs::create_directories(Bin());
        fs::create_directories(Installed());
        startpfad_read = Bin().string();
    }
    void cleanup() {
        // startpfad_read is restored and posted deletions are run while the scripted boxes and
        // dialogs still exist; the helpers are then dropped in reverse order of creation.
        startpfad_read = programDirectory;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        root.reset();
        dialogs.reset();
        boxes.reset();
        data.reset();
    }

    // Files present (b: beside the program, i: installed layout; G German, E English), whether
    // the English translation is loaded, and the manual expected ("" none).
    void theManualOfTheProgramsLanguageIsFound_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("expected");
        // Each row is a list of file codes (see File), whether English is loaded, and the expected
        // code, or "" for a null path.
        QTest::newRow("nichts") << QStringList{} << false << "";
        QTest::newRow("neben dem Programm") << QStringList{"bG"} << false << "bG";
        QTest::newRow("installiert") << QStringList{"iG"} << false << "iG";
        QTest::newRow("neben dem Programm zuerst") << QStringList{"bG", "iG"} << false << "bG";
        // Without the translator only the German name is looked for, so a lone English manual is
        // not found.
        QTest::newRow("deutsch nimmt nie das englische") << QStringList{"iE"} << false << "";
        QTest::newRow("englisch") << QStringList{"iG", "iE"} << true << "iE";
        // The translated name wins over the location: the installed English file beats the German
        // one beside the program.
        QTest::newRow("englisch vor dem Ort") << QStringList{"bG", "iE"} << true << "iE";
        QTest::newRow("englisch fehlt: deutsch") << QStringList{"iG"} << true << "iG";
        QTest::newRow("englisch, keins da") << QStringList{} << true << "";
    }
    void theManualOfTheProgramsLanguageIsFound() {
        QFETCH(QStringList, files);
        QFETCH(bool, english);
        QFETCH(QString, expected);
        for (const QString& file : files)
            WriteFileText(File(file), "%PDF-1.4\n");
        TManualNameTranslator translator;
        if (english)
            QVERIFY(QCoreApplication::installTranslator(&translator));
        // The lookup runs with the translator installed; it is removed right away because it lives
        // on this stack frame.
        const QString found = ManualFilePath();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(found, expected.isEmpty() ? QString() : Path(File(expected)));
    }

    void theHelpEntriesOpenTheInstalledManual() {
        WriteFileText(File("iG"), "%PDF-1.4\n");
        const QUrl manual = QUrl::fromLocalFile(Path(File("iG")));
        TMainform mainform;
        mainform.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainform));
        mainform.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&mainform));
        // F1 reaches the window only once it is exposed and active.
        QTest::keyClick(&mainform, Qt::Key_F1);
        QCOMPARE(dialogs->opened, QList<QUrl>{manual});

        mainform.mnuProgrammdokumentation->trigger();
        QCOMPARE(dialogs->opened, (QList<QUrl>{manual, manual}));

        TfrmProductInfo productInfo;
        productInfo.show();
        QTest::mouseClick(productInfo.btnHilfe, Qt::LeftButton);
        QCOMPARE(dialogs->opened, (QList<QUrl>{manual, manual, manual}));
        QVERIFY(boxes->shown().empty());

        // Without the manual a click opens nothing more, so the count stays at 3, and exactly one
        // warning box appears.
        fs::remove(File("iG"));
        QTest::mouseClick(productInfo.btnHilfe, Qt::LeftButton);
        QCOMPARE(dialogs->opened.size(), 3);
        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].kind, TMsgKind::Warning);
        QCOMPARE(QString::fromStdString(shown[0].text),
                 QString("Die Hilfedatei wurde auf Ihrem lokalen Rechner nicht gefunden, bitte "
                         "gehen Sie auf die Webseite, dort finden Sie eine Kopie der "
                         "Dokumentation!"));
    }

private:
    fs::path Bin() const { return root->path() / "bin"; }
    fs::path Installed() const { return root->path() / "share" / "verocantine" / "manual"; }
    // A code's first letter picks the directory ('b' bin, else installed) and its second the name
    // ('G' German, else English); "iE" gives share/verocantine/manual/Verocantine_Manual.pdf.
    fs::path File(const QString& code) const {
        return (code[0] == 'b' ? Bin() : Installed()) /
               (code[1] == 'G' ? kGerman : kEnglish).toStdString();
    }

    std::unique_ptr<TFreshDataDirectory> data;
    std::unique_ptr<TScriptedMessageBox> boxes;
    std::unique_ptr<TScriptedUiDialogs> dialogs;
    std::unique_ptr<TTempDir> root;
    // The startpfad_read in force before init, put back by cleanup.
    std::string programDirectory;
};

QTEST_MAIN(THelpTest)
#include "help_test.moc"
