#pragma once

#include <QtGui/QIcon>

// The tray icon's picture: the tray drawing pre-rendered at the usual tray
// sizes, read once. Showing it loads no SVG support.
namespace MoxTrayPicture {

const QIcon& icon();
// The pre-rendered sizes, in pixels; ":/images/MoxtrelTrayIcon-<size>.png".
QVector<int> sizes();

} // namespace MoxTrayPicture
