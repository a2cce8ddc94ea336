/*
 * Picks a toolkit icon by shape number for a category or a severity. The fallbacks differ: a
 * category value that is not exactly one of the four cases, such as two combined, gives an empty
 * icon, while an unlisted severity still gets a visible one.
 */
#include "evlogview/EvLogIcons.h"
#include "toolkit/MoxGuiIcons.h"

QIcon EvLog::toIcon(Category category)
{
    switch (quint32(category)) {
    case Application:
        return MoxGuiIcons::qiconOfShape(2);
    case Networking:
        return MoxGuiIcons::qiconOfShape(240);
    case Images:
        return MoxGuiIcons::qiconOfShape(15);
    case Audio:
        return MoxGuiIcons::qiconOfShape(98);
    default:
        return QIcon();
    }
}

QIcon EvLog::toIcon(Severity severity)
{
    switch (quint8(severity)) {
    case Debug:
        return MoxGuiIcons::qiconOfShape(249);
    case Info:
        return MoxGuiIcons::qiconOfShape(104);
    case Warn:
        return MoxGuiIcons::qiconOfShape(42);
    case Error:
        return MoxGuiIcons::qiconOfShape(145);
    case Critical:
        return MoxGuiIcons::qiconOfShape(146);
    default:
        return MoxGuiIcons::qiconOfShape(103);
    }
}
