#pragma once

// Test-only view of the tray: with no tray under offscreen or Xvfb, tests see
// pop-ups and window alerts here. Included by tests only.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QIcon>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QWidget>

namespace MoxNotifTestSeam {

struct Popup {
    // As the caller gave them.
    QString title;
    QString text;
    QIcon icon;
    QSystemTrayIcon::MessageIcon standardIcon = QSystemTrayIcon::NoIcon;
    int durationMs = 0;
    // The body as handed to Qt.
    QString shownText;
};

struct Alert {
    QPointer<QWidget> widget;
    int durationMs = 0;
};

// Starting clears what an earlier recording kept.
void setRecording(bool on);
QVector<Popup> popups();
QVector<Alert> alerts();
// What a click on the last pop-up does; false without a notification manager.
bool clickPopup();

// Records for its lifetime.
class Recording {
public:
    Recording() { setRecording(true); }
    ~Recording() { setRecording(false); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

}
