#pragma once

// Collects the region of every paint event a widget receives, so a test can
// check what was repainted. Install it as the widget's event filter.

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtGui/QPaintEvent>
#include <QtGui/QRegion>

class PaintRecorder : public QObject {
public:
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};
