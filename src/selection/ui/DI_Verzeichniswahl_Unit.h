#pragma once

#include "mcutil_unit.h"

class TDI_Verzeichniswahl : public TCWPage {
    Q_OBJECT
public:
    explicit TDI_Verzeichniswahl(QWidget* parent = nullptr);
};
