#pragma once

#include "formhook_unit.h"

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;

// The small dialog that asks for the picture type of a cover being added: the 21 picture types of
// the ID3v2 picture frame, "Cover (front)" chosen at first.
class TTagEditorCoverDlg : public TFormHook {
    Q_OBJECT
public:
    static constexpr int kResultOk = 1;

    explicit TTagEditorCoverDlg(QWidget* parent = nullptr);

    // Shows the dialog modally; CoverTyp is the chosen type afterwards (the default while the
    // dialog runs). kResultOk when confirmed with the button, 0 when closed otherwise.
    int Anzeigen(std::uint8_t& CoverTyp);

    QLabel* lblPictureType = nullptr;
    QComboBox* cbxPictureType = nullptr;
    QPushButton* btnOk = nullptr;
};
