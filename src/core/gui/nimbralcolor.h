#pragma once

#include <QColor>

// Colour arithmetic in linear-light RGB and HSLuv. Saturation and lightness
// are fractions 0..1 (HSLuv's usual 0..100 scale divided by 100); hue is in
// degrees, 0 <= h < 360.
namespace Nimbral {

struct Rgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;

    static Rgb lerp(const Rgb& a, const Rgb& b, double t);
};

struct Hsl {
    double h = 0.0;
    double s = 0.0;
    double l = 0.0;
};

// 8-bit sRGB channels to linear RGB; alpha is ignored.
Rgb rgb_of_qcolor(const QColor& c);
Hsl hsl_of_rgb(double r, double g, double b);
Rgb rgb_of_hsl(double h, double s, double l);
// Linear RGB to an opaque QColor.
QColor qcolor_of_rgb(double r, double g, double b);

inline Hsl hsl_of_rgb(const Rgb& c)
{
    return hsl_of_rgb(c.r, c.g, c.b);
}
inline QColor qcolor_of_rgb(const Rgb& c)
{
    return qcolor_of_rgb(c.r, c.g, c.b);
}
inline Hsl hsl_of_qcolor(const QColor& c)
{
    return hsl_of_rgb(rgb_of_qcolor(c));
}
inline QColor qcolor_of_hsl(double h, double s, double l)
{
    return qcolor_of_rgb(rgb_of_hsl(h, s, l));
}

// Mix in linear RGB; the result is opaque.
QColor lerpQColor(const QColor& a, const QColor& b, double t);

// Mix whose hue and saturation come from the linear-RGB mix and whose
// lightness is interpolated in HSLuv lightness.
QColor hsluvMix(const QColor& a, const QColor& b, double t);

} // namespace Nimbral
