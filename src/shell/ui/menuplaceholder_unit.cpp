/*
 * Builds the placeholder page and gives it the object name DI_Menue.
 */
#include "menuplaceholder_unit.h"

TMenuPlaceholder::TMenuPlaceholder(QWidget* parent) : TCWPage(parent) {
    setObjectName("DI_Menue");
}
