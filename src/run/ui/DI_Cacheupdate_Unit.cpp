#include "DI_Cacheupdate_Unit.h"

TDI_Cacheupdate::TDI_Cacheupdate(QWidget* parent) : TCWPage(parent) {
    setObjectName("DI_Cacheupdate");
    setWindowTitle(tr("Vorbereitung"));
}
