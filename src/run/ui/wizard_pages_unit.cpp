#include "wizard_pages_unit.h"

#include "DI_Cacheupdate_Unit.h"
#include "DI_Execute_Unit.h"
#include "DI_Startseite_Unit.h"
#include "DI_Verzeichniswahl_Unit.h"
#include "Tageditor_unit.h"
#include "ar_dateien_Unit.h"
#include "mainunit.h"
#include "multicoreadapter_unit.h"
#include "tageditor_hook_unit.h"
#include "wizard_session_unit.h"

#include <QCoreApplication>

// The pictures of this folder live in a static library: their resource is registered by hand (at
// global scope, where the macro declares the resource's initialiser).
static void InitRunResources() {
    Q_INIT_RESOURCE(run_ui);
}

void RegisterWizardPages() {
    InitRunResources();
    RegisterSelectionStep();
    RegisterPageClass(PageClass<TDI_Startseite>());
    RegisterPageClass(PageClass<TDI_Verzeichniswahl>());
    RegisterPageClass(PageClass<TDI_Cacheupdate>());
    RegisterPageClass(PageClass<TDI_Execute>());

    RMainformHooks& hooks = MainformHooks();
    hooks.CreateRunFileList = [] { ar_DateienAssign({}); };
    hooks.ReleaseComparisonTable = [] { ReleaseWizardSession(); };
    hooks.EndWorkerThreads = [] { multicoreTerminate(); };
    OpenTagEditor() = [](QWidget* parent, const QString& file, QString& currentFile) {
        return OpenTagEditor(parent, file, &currentFile, WizardFingerprintStore());
    };

    // Also when the program ends without the main window's close query: the session's threads
    // wait on the user-interface thread and must end while the application still exists.
    static bool releaseAtQuit = false;
    if (QCoreApplication* application = QCoreApplication::instance();
        application && !releaseAtQuit) {
        releaseAtQuit = true;
        QObject::connect(application, &QCoreApplication::aboutToQuit,
                         [] { ReleaseWizardSession(); });
    }
}
