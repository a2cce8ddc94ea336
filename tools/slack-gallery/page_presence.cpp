// Presence dots, active and away, at three sizes and two pixel ratios, and
// the checkerboard of a preview that is still loading, in the theme's
// colours.

#include "GalleryPages.h"

#include "slack/ui/SkPaintUtil.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

namespace page_presence {

class PresencePage : public QWidget {
public:
    QSize sizeHint() const override { return QSize(420, 300); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        p.setPen(palette().windowText().color());
        const int sizes[] = {8, 12, 16};
        int y = 12;
        for (const int ratio : {1, 2}) {
            p.drawText(QRect(12, y, 140, 20), Qt::AlignVCenter, QStringLiteral("Ratio %1").arg(ratio));
            int x = 150;
            for (const int d : sizes) {
                for (const Sk::MaybePresType pres : {Sk::MaybePresType(1), Sk::MaybePresType(2)}) {
                    // Drawn at the ratio, shown one device pixel per pixel.
                    QImage img(QSize(d, d) * ratio, QImage::Format_ARGB32_Premultiplied);
                    img.setDevicePixelRatio(ratio);
                    img.fill(Qt::transparent);
                    {
                        QPainter ip(&img);
                        SkPaintUtil::drawUserPresCircle(&ip, palette(), QRect(0, 0, d, d), pres);
                    }
                    img.setDevicePixelRatio(1);
                    p.drawImage(x, y, img);
                    x += d * ratio + 12;
                }
            }
            y += 16 * ratio + 16;
        }
        p.drawText(QRect(12, y, 140, 20), Qt::AlignVCenter, QStringLiteral("Loading"));
        const QRect area(150, y, 240, 120);
        SkPaintUtil::paintLoadingPattern(&p, area, area, palette().base().color(), palette().alternateBase().color());
    }
};

QWidget* presencePage(SkTestWorld*)
{
    return new PresencePage;
}

const GalleryPage presence(QStringLiteral("presence"), presencePage);

} // namespace page_presence
