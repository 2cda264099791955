#include "qtbridge_unit.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Verocantine");
    InstallQtBridges();
    QMainWindow window;
    window.setWindowTitle("Verocantine");
    window.show();
    return QApplication::exec();
}
