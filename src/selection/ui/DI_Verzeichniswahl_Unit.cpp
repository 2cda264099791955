#include "DI_Verzeichniswahl_Unit.h"

TDI_Verzeichniswahl::TDI_Verzeichniswahl(QWidget* parent) : TCWPage(parent) {
    setObjectName("DI_Verzeichniswahl");
    setWindowTitle(tr("Verzeichniswahl"));
}
