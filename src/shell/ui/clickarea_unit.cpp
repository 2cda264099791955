/*
 * Gives a label button-like behaviour: a left-button press sets the pressed flag, and the release
 * emits clicked only if that flag was set and the release lands inside the control. Space, Return
 * and Enter emit clicked at once, with no press needed. StyleAsLink changes only the font and
 * palette of any label passed to it.
 */
#include "clickarea_unit.h"

#include <QKeyEvent>
#include <QMouseEvent>

TClickArea::TClickArea(QWidget* parent) : TClickArea(QString(), parent) {}

TClickArea::TClickArea(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setTextFormat(Qt::PlainText);
}

void TClickArea::mousePressEvent(QMouseEvent* event) {
    // A press of any other button clears the flag, so a later left release emits nothing.
    pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// A click is a press and a release of the left button inside the control.
void TClickArea::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed;
    // The flag is cleared before the check, so each press yields at most one click.
    pressed = false;
    if (wasPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        emit clicked();
    event->accept();
}

void TClickArea::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        emit clicked();
        return;
    }
    // Keys other than the three activation keys keep the label's usual handling.
    QLabel::keyPressEvent(event);
}

void StyleAsLink(QLabel* label) {
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    label->setPalette(palette);
}
