#include "shellpictures_unit.h"

#include <QLabel>

// Resources of a static library are registered explicitly: nothing else references them, so the
// linker would leave them out.
static void InitShellResources() {
    static const bool initialised = [] {
        Q_INIT_RESOURCE(shell_ui);
        return true;
    }();
    (void)initialised;
}

QIcon ShellIcon(const QString& name) {
    InitShellResources();
    return QIcon(QStringLiteral(":/shell/") + name + QStringLiteral(".svg"));
}

QPixmap ShellPixmap(const QString& name, int size, qreal devicePixelRatio) {
    return ShellIcon(name).pixmap(QSize(size, size), devicePixelRatio);
}

void SetShellPicture(QLabel* label, const QString& name, int size) {
    label->setFixedSize(size, size);
    label->setPixmap(ShellPixmap(name, size, label->devicePixelRatioF()));
}
