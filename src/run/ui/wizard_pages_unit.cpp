#include "wizard_pages_unit.h"

#include "DI_Cacheupdate_Unit.h"
#include "DI_Execute_Unit.h"
#include "DI_Startseite_Unit.h"
#include "DI_Verzeichniswahl_Unit.h"

void RegisterWizardPages() {
    RegisterSelectionStep();
    RegisterPageClass(PageClass<TDI_Startseite>());
    RegisterPageClass(PageClass<TDI_Verzeichniswahl>());
    RegisterPageClass(PageClass<TDI_Cacheupdate>());
    RegisterPageClass(PageClass<TDI_Execute>());
}
