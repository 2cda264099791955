#pragma once

#include <QLabel>

// A control that acts on a click like a button: a text or picture, or a block of controls whose
// labels pass the click on to it (a label is a frame, so it can hold a layout). It takes the
// keyboard focus by tab and acts on Space and Enter, so it can be reached without a mouse.
class TClickArea : public QLabel {
    Q_OBJECT
public:
    explicit TClickArea(QWidget* parent = nullptr);
    explicit TClickArea(const QString& text, QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool pressed = false;
};

// Shows a label as a link: underlined, in the palette's link colour.
void StyleAsLink(QLabel* label);
