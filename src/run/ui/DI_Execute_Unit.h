#pragma once

#include "mcutil_unit.h"

class TDI_Execute : public TCWPage {
    Q_OBJECT
public:
    explicit TDI_Execute(QWidget* parent = nullptr);
};
