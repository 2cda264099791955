#pragma once

#include <QFrame>
#include <QLabel>

// Controls that act on a click like a button: a frame (a block of controls whose labels pass the
// click on to it) and a label. Both take the keyboard focus by tab and act on Space and Enter, so
// they can be reached without a mouse.

class TClickArea : public QFrame {
    Q_OBJECT
public:
    explicit TClickArea(QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool pressed = false;
};

class TClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit TClickLabel(const QString& text = {}, QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool pressed = false;
};
