#pragma once

#include "formhook_unit.h"

#include <QString>
#include <QStringList>

class QAction;
class QLabel;
class QListWidget;
class QPushButton;

// "Dateien wählen": the manual choice of files from one folder. A check list of the folder's
// files; the checked ones are the choice.
class Tdateiwahl_simple : public TFormHook {
    Q_OBJECT
public:
    explicit Tdateiwahl_simple(QWidget* parent = nullptr);

    // Asks for the folder first when verzwahlanzeigen is set or vorgabeverz is empty or missing,
    // then lists the folder's files and shows the window modally, centred on ParentForm's window.
    // True when the user confirmed with at least one file checked: verz is the folder (with a
    // trailing delimiter) and resdateiliste the checked names in list order. False when the
    // folder question or the window was cancelled or nothing was checked.
    bool anzeigen(const QString& vorgabeverz, bool verzwahlanzeigen, QString& verz,
                  QStringList& resdateiliste, QWidget* ParentForm);

    QLabel* lblPfad = nullptr;
    QListWidget* lbDateien = nullptr;
    QLabel* lblinfc = nullptr;
    QLabel* lblinfs = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnAbort = nullptr;
    // the list's pop-up menu
    QAction* mnuAuswahlWaehlen = nullptr;
    QAction* mnuAlleWaehlen = nullptr;
    QAction* mnuAuswahlAufheben = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Clear();
    void FillList(const QString& folder);
    void SetChecked(bool selectedOnly, bool checked);
    void ShowCounts();
    void ShowFolder();

    QString ffolder;
};
