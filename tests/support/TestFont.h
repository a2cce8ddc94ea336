#pragma once

#include <QtGui/QFont>

// DejaVu Sans, bundled with the tests, so that text metrics are the same on
// every machine. Call after the application object exists.
namespace TestFont {
// Registers the font once; returns its family name (empty when it failed).
QString install();
// The bundled font at a pixel size; also set as the application font by
// useAsApplicationFont().
QFont font(int pixelSize = 13);
void useAsApplicationFont(int pixelSize = 13);
// The bundled font at the pixel size whose metrics height is `height`; a
// default-constructed QFont (pixel size -1) when there is none.
QFont ofHeight(int height);
}
