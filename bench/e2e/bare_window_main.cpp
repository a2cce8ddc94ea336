// A bare Qt widgets window, the yardstick of the end-to-end benchmark: it
// logs "moxtrel-test: first frame <epoch ms>" and the count of shared objects
// mapped then on stderr when its window is first painted, as the program does
// under its test seam, and runs until it is killed.
#include <cstdio>
#include <link.h>
#include <QtCore/QDateTime>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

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
        int libraries = 0;
        dl_iterate_phdr(
            [](dl_phdr_info*, size_t, void* n) {
                ++*static_cast<int*>(n);
                return 0;
            },
            &libraries);
        std::fprintf(stderr, "moxtrel-test: libraries at first frame %d\n", libraries);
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
