#include "DI_Execute_Unit.h"

TDI_Execute::TDI_Execute(QWidget* parent) : TCWPage(parent) {
    setObjectName("DI_Execute");
    setWindowTitle(tr("Abgleich läuft, abweichende Metadaten werden angezeigt"));
}
