#pragma once

#include <QtCore/QByteArray>

namespace MoxImageFormats {

// Image bytes from the network are read only as one of these raster formats,
// whatever they were served as: never as a vector image (which may load
// further files) nor as any other format a plug-in could sniff.
inline bool isRaster(const QByteArray& format)
{
    const QByteArray f = format.toLower();
    return f == "png" || f == "jpeg" || f == "jpg" || f == "gif" || f == "webp" || f == "bmp";
}

}
