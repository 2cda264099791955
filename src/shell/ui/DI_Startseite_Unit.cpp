#include "DI_Startseite_Unit.h"

TDI_Startseite::TDI_Startseite(QWidget* parent) : TCWPage(parent) {
    setObjectName("DI_Startseite");
    setWindowTitle(tr("Startseite"));
}
