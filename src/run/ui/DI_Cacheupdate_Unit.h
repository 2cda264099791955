#pragma once

#include "cacheupdate_engine_unit.h"
#include "mcutil_unit.h"

#include <cstdint>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// Step 2 of the wizard: brings the local fingerprint cache up to date and loads it, showing the
// progress the update reports, then hands over to the run page. Starts the update when created;
// "Abbrechen" stops it (also while the cache loads) and closes the page; a failure stays shown.
class TDI_Cacheupdate : public TCWPage, public iCacheUpdateListener {
    Q_OBJECT
public:
    explicit TDI_Cacheupdate(QWidget* parent = nullptr);
    ~TDI_Cacheupdate() override;

    void SetAction(const std::string& text) override;
    void SetMainProgress(int64_t max, int64_t position) override;
    void SetFileProgress(int64_t max, int64_t position, bool visible) override;
    void CacheUpdateCompleted() override;

    void btnCloseClick();

    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* lblAction = nullptr;
    QProgressBar* ProgressBarMain = nullptr;
    QProgressBar* ProgressBarFile = nullptr;
    QPushButton* btnClose = nullptr;

signals:
    // The action label changed (emitted while the update waits for the display).
    void ActionChanged(const QString& text);

private:
    void StartUpdate();
    void ClosePage();

    // Retries the start while the update of an earlier page is still ending.
    QTimer* fStartRetry = nullptr;
    // The cache is loaded and handed over: closing must not touch the table any more.
    bool fCompleted = false;
    // The session's number of the update this page started (0: none yet). The page cancels only
    // that one: it is deleted later than it closes, when a newer page may have started its own.
    std::uint64_t fStartedUpdate = 0;
};
