// A second program with one window, for the running-programs menu to find and bring forward.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("another program"));
    window.setWindowTitle(QStringLiteral("Small window"));
    window.resize(240, 80);
    window.show();
    return app.exec();
}
