#pragma once

#include <QtCore/QString>

namespace MoxDesktopUtil {
// Opens the desktop's file browser on `path` when it is a directory, else on
// the folder that holds it (the path need not exist).
void openFileBrowserOnFilePath(const QString& path);
}
