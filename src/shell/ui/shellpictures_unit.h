#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;

// The pictures of the shell's windows and pages: SVG drawings in the resource ":/shell/", rendered
// at the size a control needs and at the screen's pixel ratio.

// The picture "name" (file name without ".svg").
QIcon ShellIcon(const QString& name);
// The picture sized size x size device-independent pixels, sharp on high-DPI screens.
QPixmap ShellPixmap(const QString& name, int size, qreal devicePixelRatio);
// Shows the picture in a label of fixed size size x size.
void SetShellPicture(QLabel* label, const QString& name, int size);
