#pragma once

#include <QtWidgets/QProxyStyle>

class MoxMainToolBarProxyStylePriv;
class QStyleOptionTab;
class QTabBar;

// Sits over a fresh instance of the application's style on the chat window's
// tab widget, its tab bar and the tool bar's extension button: tab badges,
// a few metrics, and the program's own extension icon.
class MoxMainToolBarProxyStyle : public QProxyStyle {
public:
    static MoxMainToolBarProxyStyle* instance();
    static void destroyInstanceIfAny();
    static MoxMainToolBarProxyStyle* g_instance;

    ~MoxMainToolBarProxyStyle() override;

    bool baseIsNimbral() const;

    void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
        const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* opt, const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
        const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* opt = nullptr,
        const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
        const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap sp, const QStyleOption* opt = nullptr,
        const QWidget* widget = nullptr) const override;

private:
    MoxMainToolBarProxyStyle();
    MoxMainToolBarProxyStylePriv* d;
};

namespace MoxProxyStylesImpl {
// The badge of a tab in a badged tab bar (count << 1, low bit for "more"),
// 0 for none; the shell registers it for its chat window tabs.
using TabBadgeLookup = int (*)(const QTabBar* bar, int index);
void setTabBadgeLookup(TabBadgeLookup lookup);
// The badge for the tab `opt` paints, 0 when it has none.
int tabBadgeFromPaintOpt(const QStyleOptionTab* opt, const QWidget* widget);
}
