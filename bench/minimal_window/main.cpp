// The start-up benchmark's reference: a minimal Qt Widgets window (a label and a button)
// of the program's size, marking its first painted frame the way the program does
// ("FIRST_FRAME_NS <CLOCK_MONOTONIC ns>" on stderr).
#include <time.h>

#include <cstdio>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent* e) override {
        QWidget::paintEvent(e);
        if (marked_) return;
        marked_ = true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "FIRST_FRAME_NS %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stderr);
    }

private:
    bool marked_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("登录")));
    layout->addWidget(new QPushButton(QStringLiteral("继续")));
    window.resize(1300, 900);
    window.show();
    return app.exec();
}
