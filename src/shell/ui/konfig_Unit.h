#pragma once

#include "formhook_unit.h"

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TClickArea;

// "Einstellungen": the external decoder (command line, pipe or file mode, temporary directory,
// FFmpeg presets, a test run on a file the user picks), the fingerprint cache directory (size,
// another directory, emptying it) and how long the change history keeps its records. Made once and
// reused: every anzeigen reloads the controls from the settings, and only OK writes them back (they
// reach the configuration file at exit).
class TfrmKonfig : public TFormHook {
    Q_OBJECT
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultAbort = 2;
    // How long a decoder may run in the test, and how much of its standard output is kept.
    static constexpr int kTestTimeoutMs = 60000;
    static constexpr int64_t kTestMaxOutputSize = 262144000;
    static constexpr const char* kFFmpegDownloadUrl = "https://ffmpeg.org/download.html";

    explicit TfrmKonfig(QWidget* parent = nullptr);

    // Loads the controls, shows the dialog modally on the first tab; true after OK, when the
    // edited values have become the settings. Abort changes nothing.
    bool anzeigen();
    // The two halves of anzeigen around the modal run.
    void LoadFromSettings();
    void ApplyToSettings() const;
    // True from the start of a decoder test until its result is shown (its program runs in a
    // background job).
    bool DecoderTestRunning() const { return testRunning; }

signals:
    // A decoder test has ended and its result is shown.
    void DecoderTestFinished();

public:
    QTabWidget* PageControl = nullptr;
    QWidget* tsDecoder = nullptr;
    QWidget* tsCache = nullptr;
    QWidget* tsHistory = nullptr;

    // tab "Akustischer Fingerabdruck"
    QLabel* lblDecoderInfo = nullptr;
    QRadioButton* rgDefaultDecoder = nullptr;
    QLabel* lblDefaultDecoderInfo = nullptr;
    QRadioButton* rgExtDecoder = nullptr;
    QGroupBox* grpExtDecoder = nullptr;
    QLabel* lblExtDecoderCmd = nullptr;
    QLineEdit* edtExtDecoderCmd = nullptr;
    QCheckBox* chkExtDecoderAlleFormate = nullptr;
    QGroupBox* grpPerformance = nullptr;
    QRadioButton* rgExtDecoderPipeMode = nullptr;
    QLineEdit* edtExtDecoderPipeParam = nullptr;
    QRadioButton* rgExtDecoderFileMode = nullptr;
    QLineEdit* edtextDecoderTempDir = nullptr;
    QPushButton* btnTempDirWaehlen = nullptr;
    QPushButton* btnTesten = nullptr;
    QWidget* pnlInfo = nullptr;
    QWidget* pnlffmpeg = nullptr;
    QLabel* lblffmpegInfo = nullptr;
    QLabel* lblffmpegDownload = nullptr;
    TClickArea* lblffmpegUrl = nullptr;
    QPushButton* btnVoreinstellung1 = nullptr;
    QPushButton* btnVoreinstellung2 = nullptr;
    QLabel* lblVoreinstellungInfo = nullptr;
    QLabel* lblTuningTipp = nullptr;

    // tab "Cache"
    QLabel* lblCacheInfo1 = nullptr;
    QLabel* lblCacheInfo2 = nullptr;
    QLabel* lblCacheDir = nullptr;
    QLineEdit* edtCacheDir = nullptr;
    QLabel* lblCacheInfo = nullptr;
    QPushButton* btnCacheDirWaehlen = nullptr;
    QPushButton* btnCacheStandard = nullptr;
    QPushButton* btnCacheLeeren = nullptr;
    QLabel* lblCacheMaxSize = nullptr;
    QSpinBox* spnCacheMaxSize = nullptr;

    // tab "Änderungsverlauf"
    QLabel* lblHistoryInfo = nullptr;
    QLabel* lblHistoryMaxAge = nullptr;
    QSpinBox* spnHistoryMaxAge = nullptr;

    QPushButton* btnOK = nullptr;
    QPushButton* btnAbbrechen = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateDecoderPage();
    void CreateCachePage();
    void CreateHistoryPage();
    void ShowPackagedMode();

    void ApplyFFmpegPreset();
    void ChooseTempDirectory();
    void OpenFFmpegDownloadPage();
    void TestDecoder();
    void TestFileMode(const std::string& inputFile);
    void TestPipeMode(const std::string& inputFile);
    void ReportPipedRun(bool decoded, std::stringstream& output, std::stringstream& errors,
                        double seconds);
    // Starts work in a background job and returns; the dialog keeps repainting, its controls
    // disabled and the cursor busy, until then runs here with the result (a box tells what work
    // threw instead).
    void RunWithoutFreezing(std::function<void()> work, std::function<void()> then);

    void ChooseCacheDirectory();
    void SetDefaultCacheDirectory();
    void ClearCache();
    void RefreshCacheSize();

    bool testRunning = false;
};
