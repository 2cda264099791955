#include "clickarea_unit.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {
bool IsActivationKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
           event->key() == Qt::Key_Enter;
}

void PrepareClickable(QWidget* widget) {
    widget->setCursor(Qt::PointingHandCursor);
    widget->setFocusPolicy(Qt::TabFocus);
}

// A click is a press and a release of the left button inside the control.
template <class TWidget> bool HandleRelease(TWidget* widget, QMouseEvent* event, bool& pressed) {
    const bool wasPressed = pressed;
    pressed = false;
    return wasPressed && event->button() == Qt::LeftButton &&
           widget->rect().contains(event->position().toPoint());
}
} // namespace

TClickArea::TClickArea(QWidget* parent) : QFrame(parent) {
    PrepareClickable(this);
}

void TClickArea::mousePressEvent(QMouseEvent* event) {
    pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TClickArea::mouseReleaseEvent(QMouseEvent* event) {
    if (HandleRelease(this, event, pressed))
        emit clicked();
    event->accept();
}

void TClickArea::keyPressEvent(QKeyEvent* event) {
    if (IsActivationKey(event)) {
        emit clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

TClickLabel::TClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    PrepareClickable(this);
    setTextFormat(Qt::PlainText);
}

void TClickLabel::mousePressEvent(QMouseEvent* event) {
    pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (HandleRelease(this, event, pressed))
        emit clicked();
    event->accept();
}

void TClickLabel::keyPressEvent(QKeyEvent* event) {
    if (IsActivationKey(event)) {
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}
