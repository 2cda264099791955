/*
 * Tests how the main window hosts its content pages. init builds a fresh data directory, a
 * scripted message box and a new main form in that order, and cleanup tears them down in reverse.
 * Each test shows small test page classes by type through ShowContentPage and then checks several
 * things: which page is current, the group box caption, whether drops are accepted, the values
 * stored per page class, what happens during shutdown, the menu page, and the modal loop of
 * TFormHook.
 */
#include "mainunit.h"
#include "ui_test_support.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QtTest>

class TPageHostTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        data = std::make_unique<TFreshDataDirectory>();
        boxes = std::make_unique<TScriptedMessageBox>();
        mainform = std::make_unique<TMainform>();
        // Page values are cleared after the main form is built, so every test starts with an empty
        // store, as pageValuesPerClass expects.
        ClearPageValues();
    }
    void cleanup() {
        // The main form goes first, and flushing DeferredDelete runs any pending deleteLater of
        // its pages before the message box and the data directory are destroyed.
        mainform.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        boxes.reset();
        data.reset();
    }

    void showingTheShownClassKeepsThePageAndItsState() {
        auto* first = ShowContentPage<TStatePage>();
        QVERIFY(first);
        first->state = 42;
        // Asking again for the class already shown returns the same instance instead of building a
        // new one, so its fields survive.
        auto* again = ShowContentPage<TStatePage>();
        QCOMPARE(again, first);
        QCOMPARE(again->state, 42);
        QCOMPARE(GetContentPageOf<TStatePage>(), first);
        QCOMPARE(first->parentWidget(), mainform->GetContentPanel());
    }

    void aRefusedCloseQueryKeepsTheCurrentPage() {
        auto* refusing = ShowContentPage<TRefusingPage>();
        QVERIFY(refusing);
        // The current page refused its close query, so ShowContentPage returns null and no
        // TStatePage is made.
        QVERIFY(!ShowContentPage<TStatePage>());
        QCOMPARE(GetContentPageOf<TRefusingPage>(), refusing);
        QVERIFY(!GetContentPageOf<TStatePage>());

        // once it agrees, it is replaced and freed
        refusing->mayClose = true;
        // The QPointer turns null when the page is destroyed, which shows that the replaced page
        // is freed once deferred deletes run.
        QPointer<TRefusingPage> old(refusing);
        auto* next = ShowContentPage<TStatePage>();
        QVERIFY(next);
        QCOMPARE(GetContentPage(), static_cast<iCWInterface*>(next));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
    }

    void theGroupCaptionFollowsTheContentPage() {
        ShowContentPage<TRefusingPage>()->mayClose = true;
        // The caption may be set after ShowContentPage returns, so QTRY_COMPARE polls until it
        // matches.
        QTRY_COMPARE(mainform->grpMain->title(), QString("Verweigernde Seite"));
        ShowContentPage<TStatePage>();
        QTRY_COMPARE(mainform->grpMain->title(), QString("Zustandsseite"));
        CloseContentPage();
        QVERIFY(!GetContentPage());
        // With no page shown, the caption is a single space rather than an empty title.
        QTRY_COMPARE(mainform->grpMain->title(), QString(" "));
    }

    void dropsReachOnlyADropTarget() {
        const QStringList paths{"/musik/b.mp3", "/musik/a ä.flac", "/musik/Alben"};
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        // what the platform does for a drop: enter, then drop where the enter was accepted
        auto dropOnMainform = [&] {
            QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(mainform.get(), &enter);
            // A rejected enter means no drop follows; this happens while acceptDrops is off.
            if (!enter.isAccepted())
                return false;
            QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton,
                            Qt::NoModifier);
            QApplication::sendEvent(mainform.get(), &drop);
            return true;
        };

        ShowContentPage<TStatePage>();
        QTRY_VERIFY(!mainform->acceptDrops());
        // Without a page that takes drops, files handed over directly are refused as well.
        QVERIFY(!DeliverDroppedFiles(paths));
        QVERIFY(!dropOnMainform());

        auto* target = ShowContentPage<TDropPage>();
        QTRY_VERIFY(mainform->acceptDrops());
        QVERIFY(dropOnMainform());
        // The page receives the paths in the order given, including the non-ASCII name and the
        // folder.
        QCOMPARE(target->dropped, paths);
        QCOMPARE(target->finishedCount, 1);

        // a page without drop support switches dropping off again
        ShowContentPage<TStatePage>();
        QTRY_VERIFY(!mainform->acceptDrops());
    }

    void aPageThatCannotBeMadeRaisesCreateCW() {
        // A page that cannot be built throws std::runtime_error whose text is "CreateCW()", the
        // class name and the reason; afterwards no page is current.
        try {
            ShowContentPage<TFailingPage>();
            QFAIL("no error raised");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QString("CreateCW() TFailingPage Ressource fehlt"));
        }
        QVERIFY(!GetContentPage());
    }

    // Values are keyed by page class and key, a later set overwrites an earlier one, and an
    // unknown key reads as an empty QString.
    void pageValuesPerClass() {
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString());
        SetPageValue("TDI_Execute", "Finished", "1");
        SetPageValue("TDI_Cacheupdate", "Finished", "0");
        SetPageValue("TDI_Execute", "Finished", "2");
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString("2"));
        QCOMPARE(GetPageValue("TDI_Cacheupdate", "Finished"), QString("0"));
        QCOMPARE(GetPageValue("TDI_Execute", "Anzahl"), QString());
        // keys are not parsed: "=" in a key or value is kept as it is
        SetPageValue("TDI_Execute", "a=b", "c=d");
        QCOMPARE(GetPageValue("TDI_Execute", "a=b"), QString("c=d"));
        QCOMPARE(GetPageValue("TDI_Execute", "a"), QString());
        ClearPageValues();
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString());
    }

    void nothingHappensWhileShuttingDown() {
        auto* page = ShowContentPage<TStatePage>();
        // After TerminateApplication, showing returns null and GetContentPage reports none.
        // CloseContentPage then leaves the old page in the content panel untouched.
        TerminateApplication();
        QVERIFY(!ShowContentPage<TDropPage>());
        QVERIFY(!GetContentPage());
        CloseContentPage();
        QCOMPARE(page->parentWidget(), mainform->GetContentPanel());
    }

    void theMenuPageIsShownByTheStartTimerAndEnabled() {
        // The start timer shows the menu page after construction, so the test polls for it.
        QTRY_VERIFY(GetMenuPage());
        QVERIFY(GetMenuPage()->GetEnabled());
        QCOMPARE(GetMenuPage()->GetHandleCW()->parentWidget(), mainform->GetMenuPanel());
    }

    void aModalWindowRunsUntilItHasAResult() {
        TFormHook dialog(nullptr, Qt::Window);
        QTimer::singleShot(0, &dialog, [&] { dialog.SetModalResult(2); });
        // ShowModal runs until a modal result is set and returns it, hiding the window.
        QCOMPARE(dialog.ShowModal(), 2);
        QVERIFY(!dialog.isVisible());
        QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
        // Closing the window without a result makes ShowModal return 0.
        QCOMPARE(dialog.ShowModal(), 0);
        // Escape leaves it as closing its frame does, from whichever of its controls has focus.
        auto* field = new QLineEdit(&dialog);
        QTimer::singleShot(0, &dialog, [&] {
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Escape);
        });
        QCOMPARE(dialog.ShowModal(), 0);
        QVERIFY(!dialog.isVisible());
    }

private:
    std::unique_ptr<TFreshDataDirectory> data;
    std::unique_ptr<TScriptedMessageBox> boxes;
    std::unique_ptr<TMainform> mainform;
};

QTEST_MAIN(TPageHostTest)
#include "pagehost_test.moc"
