#pragma once

#include "mcutil_unit.h"

class TDI_Cacheupdate : public TCWPage {
    Q_OBJECT
public:
    explicit TDI_Cacheupdate(QWidget* parent = nullptr);
};
