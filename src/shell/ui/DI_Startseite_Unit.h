#pragma once

#include "mcutil_unit.h"

class TDI_Startseite : public TCWPage {
    Q_OBJECT
public:
    explicit TDI_Startseite(QWidget* parent = nullptr);
};
