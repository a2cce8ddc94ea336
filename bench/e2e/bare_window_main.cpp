// A bare Qt widgets window, the yardstick of the end-to-end benchmark: it
// logs "moxtrel-test: first frame <epoch ms>" on stderr when its window is
// first painted, as the program does under its test seam, and runs until it
// is killed.
#include <QtCore/QDateTime>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <cstdio>

namespace {

class FirstFrameWindow : public QMainWindow {
protected:
    void paintEvent(QPaintEvent* e) override
    {
        QMainWindow::paintEvent(e);
        if (m_logged)
            return;
        m_logged = true;
        std::fprintf(stderr, "moxtrel-test: first frame %lld\n", QDateTime::currentMSecsSinceEpoch());
        std::fflush(stderr);
    }

private:
    bool m_logged = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    FirstFrameWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Bare window")));
    window.resize(1000, 700);
    window.show();
    return app.exec();
}
