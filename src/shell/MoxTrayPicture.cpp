/*
 * Builds the tray icon on the first call to icon(), from one PNG resource for each entry of
 * sizes(), and returns that same object from then on.
 */
#include "shell/MoxTrayPicture.h"

#include "toolkit/MoxPngIcon.h"

QVector<int> MoxTrayPicture::sizes()
{
    return {16, 22, 24, 32, 48, 64};
}

const QIcon& MoxTrayPicture::icon()
{
    static const QIcon picture = [] {
        QStringList paths;
        for (const int size : sizes())
            paths.append(QStringLiteral(":/images/MoxtrelTrayIcon-%1.png").arg(size));
        return MoxPngIcon::fromPngFiles(paths);
    }();
    return picture;
}
