#pragma once

#include "mcutil_unit.h"

// Stands in the menu panel until the wizard menu page exists: a page with the usual answers and
// nothing to do.
class TMenuPlaceholder : public TCWPage {
    Q_OBJECT
public:
    explicit TMenuPlaceholder(QWidget* parent = nullptr);
};
