/*
 * Gathers the sidebar's look in one plain record without methods, which ViewPriv holds by value,
 * so each view has its own copy. Sizes start at 0 and colours start invalid, so the record has to
 * be filled before layout or painting relies on it.
 */
#pragma once

#include "core/gui/SharedImage.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtGui/QBrush>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtGui/QPen>

namespace MoxStyle {

// Fonts, colours, icons and metrics of the sidebar, refilled from the palette
// and the sidebar font preference.
struct SbarViewStyle {
    QFont font;
    QString fontString;
    int groupIconSize = 0;
    QColor buttonColor;
    QColor groupBodyColor;
    QColor textColor;
    QColor highlightedTextColor;
    QColor disabledTextColor;
    QColor highlightColor;
    int shadowAlpha = 0;
    QColor arrowColor;
    QBrush headerBrush;
    QBrush pressedHeaderBrush;
    QBrush groupBodyBrush;
    QBrush rowBackgroundBrush;
    QBrush activeRowBrush;
    // A default QBrush paints nothing, but a default QPen draws solid black, so an unfilled pen
    // still leaves visible lines.
    QPen textPen;
    QPen activeTextPen;
    QPen sectionTextPen;
    int typeIconSize = 0;
    QIcon voiceIcon;
    QIcon noAccessIcon;
    QIcon privateIcon;
    QIcon mutedIcon;
    QIcon afkIcon;
    QIcon sharedIcon;
    SharedImage membersImage;
    SharedImage expandedArrowImage;
    SharedImage collapsedArrowImage;
    int rowHeight = 0;
    int rowIconSize = 0;
    int sectionRowHeight = 0;
    int sectionIconSize = 0;
    MoxBadgePaint::BadgePaintColors badgeColors;
    MoxBadgePaint::BadgeFontData badgeFont;
    bool usingNimbralStyle = true;
};

} // namespace MoxStyle
