/*
 * Reduces a path to a folder and opens that folder's file URL with the desktop's default handler.
 */
#include "core/gui/MoxDesktopUtil.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

void MoxDesktopUtil::openFileBrowserOnFilePath(const QString& path)
{
    const QFileInfo info(path);
    const QString directory = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(directory));
}
