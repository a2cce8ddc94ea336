#pragma once

#include "shell/MoxNotif.h"
#include "support/InkBounds.h"

#include <QtCore/QPair>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

// A container of notification visuals, as a notifications tab would be: its
// widget's font and palette make the style; height changes and repaint
// requests are recorded.
class NotifVisHost : public MoxNotifVisContainerInterface {
public:
    explicit NotifVisHost(const QFont& font)
    {
        widget.setFont(font);
        QPalette pal = widget.palette();
        pal.setColor(QPalette::Text, Qt::black);
        widget.setPalette(pal);
        MoxNotif::initStyleFromWidget(&visStyle, &widget);
    }

    // Visuals are children of the host's widget.
    MoxNotif::VisCtorParams params() { return MoxNotif::VisCtorParams(&widget, this); }

    void heightChanged(MoxNotifVis* vis) override { heightChanges.append(vis); }
    void rectDirtied(MoxNotifVis* vis, const QRect& rect) override { dirtied.append({vis, rect}); }
    QWidget* containingWidget(const MoxNotifVis*) override { return &widget; }
    const MoxNotifVisStyle* style() const override { return &visStyle; }

    // The visual painted at its size onto transparency, with the style's font.
    QImage paint(MoxNotifVis* vis)
    {
        QImage img(vis->rect().size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setFont(visStyle.font);
        vis->paint(&p, vis->rect(), QRegion(vis->rect()));
        return img;
    }

    QWidget widget;
    MoxNotifVisStyle visStyle;
    QVector<MoxNotifVis*> heightChanges;
    QVector<QPair<MoxNotifVis*, QRect>> dirtied;
};
