#pragma once

#include <QtCore/QStringList>
#include <QtGui/QIcon>
#include <QtGui/QImage>

// Icons from PNG files whose format is known. Reading them through a
// QImageReader that is told the format keeps Qt from loading every
// image-format plug-in (and their codec libraries) to guess it, which a
// QIcon made from a file name does.
namespace MoxPngIcon {

// A null image when the file is missing or not a PNG.
QImage readPng(const QString& path);
// One pixmap per file that reads. The files are read when the icon is first
// drawn or asked for its sizes, not when it is made.
QIcon fromPngFiles(const QStringList& paths);

} // namespace MoxPngIcon
