/*
 * Converts colours between 8-bit sRGB, linear RGB and HSLuv, and mixes them. The way in decodes
 * each channel, goes by matrix to XYZ, then to lightness, U and V, and last expresses chroma as a
 * share of the largest chroma that fits the sRGB gamut at that lightness and hue. The way out
 * retraces these steps, so both directions must use the same constants and the same
 * max_chroma_for_lh().
 */
#include "core/gui/nimbralcolor.h"

#include <algorithm>
#include <cmath>

namespace Nimbral {

namespace {

// sRGB (D65) matrices of the HSLuv reference implementation.
constexpr double kM[3][3] = {
    {3.240969941904521, -1.537383177570093, -0.498610760293},
    {-0.96924363628087, 1.87596750150772, 0.041555057407175},
    {0.055630079696993, -0.20397695888897, 1.056971514242878},
};
constexpr double kMInv[3][3] = {
    {0.41239079926595, 0.35758433938387, 0.18048078840183},
    {0.21263900587151, 0.71516867876775, 0.072192315360733},
    {0.019330818715591, 0.11919477979462, 0.95053215224966},
};
constexpr double kRefY = 1.0;
constexpr double kRefU = 0.19783000664283;
constexpr double kRefV = 0.46831999493879;
constexpr double kKappa = 903.2962962;
constexpr double kEpsilon = 0.0088564516;
constexpr double kPi = 3.14159265358979323846;

double decodeChannel(int v)
{
    const double c = v / 255.0;
    if (c < 0.0404482362771082)
        return c / 12.92;
    // The single-precision value of 2.4, kept so results match bit for bit.
    return std::pow((c + 0.055) / 1.055, 2.4000000953674316);
}

int encodeChannel(double x)
{
    double c;
    if (x < 0.00313066844250063)
        c = 12.92 * x;
    else
        c = 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
    // A NaN fails the comparison below and so becomes 0 instead of reaching the integer cast.
    const double v = std::round(c * 255.0);
    // Only floating-point error can push a value outside the byte range.
    if (!(v >= 0.0))
        return 0;
    if (v > 255.0)
        return 255;
    return static_cast<int>(v);
}

// At a fixed lightness, each RGB channel reaching 0 (t = 0) or 1 (t = 1) draws a straight line in
// the U,V plane. The result is the distance from the origin, along hue h, to the nearest of these
// six lines.
double max_chroma_for_lh(double L, double h)
{
    const double hrad = h / 360.0 * 2.0 * kPi;
    // 1560896 is 116 cubed, so sub2 is the luminance Y for L, with the linear branch near black; L
    // = 50 gives 66^3 / 1560896, about 0.184.
    const double sub1 = std::pow(L + 16.0, 3.0) / 1560896.0;
    const double sub2 = sub1 > kEpsilon ? sub1 : L / kKappa;
    double best = HUGE_VAL;
    for (int c = 0; c < 3; ++c) {
        const double m1 = kM[c][0];
        const double m2 = kM[c][1];
        const double m3 = kM[c][2];
        for (int t = 0; t < 2; ++t) {
            const double top1 = (284517.0 * m1 - 94839.0 * m3) * sub2;
            const double top2 = (838422.0 * m3 + 769860.0 * m2 + 731718.0 * m1) * L * sub2 - 769860.0 * t * L;
            const double bottom = (632260.0 * m3 - 126452.0 * m2) * sub2 + 126452.0 * t;
            const double slope = top1 / bottom;
            const double intercept = top2 / bottom;
            const double length = intercept / (std::sin(hrad) - slope * std::cos(hrad));
            // A negative length means the line is crossed in the opposite direction, so it does
            // not limit this hue.
            if (length >= 0.0)
                best = std::min(best, length);
        }
    }
    return best;
}

// The linear and cube-root branches meet at L = 8, which is why yOfL() switches there; Y = 1 gives
// 100.
double lOfY(double y)
{
    if (y <= kEpsilon)
        return y / kRefY * kKappa;
    return 116.0 * std::cbrt(y / kRefY) - 16.0;
}

double yOfL(double L)
{
    if (L <= 8.0)
        return kRefY * L / kKappa;
    const double t = (L + 16.0) / 116.0;
    return kRefY * t * t * t;
}

} // namespace

// t is not clamped: 0 gives a, 1 gives b, and values outside that range extrapolate.
Rgb Rgb::lerp(const Rgb& a, const Rgb& b, double t)
{
    return Rgb{a.r * (1.0 - t) + b.r * t, a.g * (1.0 - t) + b.g * t, a.b * (1.0 - t) + b.b * t};
}

Rgb rgb_of_qcolor(const QColor& c)
{
    const QRgb v = c.rgb();
    return Rgb{decodeChannel(qRed(v)), decodeChannel(qGreen(v)), decodeChannel(qBlue(v))};
}

QColor qcolor_of_rgb(double r, double g, double b)
{
    return QColor(encodeChannel(r), encodeChannel(g), encodeChannel(b), 255);
}

Hsl hsl_of_rgb(double r, double g, double b)
{
    const double X = kMInv[0][0] * r + kMInv[0][1] * g + kMInv[0][2] * b;
    const double Y = kMInv[1][0] * r + kMInv[1][1] * g + kMInv[1][2] * b;
    const double Z = kMInv[2][0] * r + kMInv[2][1] * g + kMInv[2][2] * b;

    const double divider = X + 15.0 * Y + 3.0 * Z;
    double L = 0.0, U = 0.0, V = 0.0;
    // Black has a divider of 0; skipping the divisions leaves L, U and V at 0.
    if (divider > 1e-8) {
        L = lOfY(Y);
        if (L != 0.0) {
            const double varU = 4.0 * X / divider;
            const double varV = 9.0 * Y / divider;
            U = 13.0 * L * (varU - kRefU);
            V = 13.0 * L * (varV - kRefV);
        }
    }

    const double C = std::sqrt(U * U + V * V);
    double H = 0.0;
    // Greys have no meaningful hue, so H stays 0 instead of following rounding noise in U and V.
    if (C >= 1e-8) {
        H = std::atan2(V, U) * 180.0 / kPi;
        if (H < 0.0)
            H += 360.0;
    }
    double S = 0.0;
    // The largest chroma shrinks to 0 at white and black, so S stays 0 there rather than dividing
    // by it.
    if (!(L > 99.9999999 || L < 1e-8))
        S = C / max_chroma_for_lh(L, H) * 100.0;
    return Hsl{H, S / 100.0, L / 100.0};
}

Rgb rgb_of_hsl(double h, double s, double l)
{
    const double L = 100.0 * l;
    const double S = 100.0 * s;
    double C = 0.0;
    if (!(L > 99.9999999 || L < 1e-8))
        C = max_chroma_for_lh(L, h) / 100.0 * S;
    const double H = S < 1e-8 ? 0.0 : h;

    // Must come before the divisions by 13 * L below.
    if (L <= 1e-8)
        return Rgb{0.0, 0.0, 0.0};

    const double hrad = H / 360.0 * 2.0 * kPi;
    const double U = std::cos(hrad) * C;
    const double V = std::sin(hrad) * C;

    const double varU = U / (13.0 * L) + kRefU;
    const double varV = V / (13.0 * L) + kRefV;
    const double Y = yOfL(L);
    // The denominator reduces to -4 * varV, so X is 9 * Y * varU / (4 * varV).
    const double X = -(9.0 * Y * varU) / ((varU - 4.0) * varV - varU * varV);
    const double Z = (9.0 * Y - 15.0 * varV * Y - varV * X) / (3.0 * varV);

    return Rgb{kM[0][0] * X + kM[0][1] * Y + kM[0][2] * Z, kM[1][0] * X + kM[1][1] * Y + kM[1][2] * Z,
        kM[2][0] * X + kM[2][1] * Y + kM[2][2] * Z};
}

// Halfway between black and white is linear 0.5, which encodes to 188, not 128.
QColor lerpQColor(const QColor& a, const QColor& b, double t)
{
    return qcolor_of_rgb(Rgb::lerp(rgb_of_qcolor(a), rgb_of_qcolor(b), t));
}

// For black and white at t = 0.5 the linear mix alone would have a lightness of about 0.76;
// replacing it with the mean of the two lightnesses gives 0.5.
QColor hsluvMix(const QColor& a, const QColor& b, double t)
{
    const Rgb la = rgb_of_qcolor(a);
    const Rgb lb = rgb_of_qcolor(b);
    const Hsl mixed = hsl_of_rgb(Rgb::lerp(la, lb, t));
    const double l = hsl_of_rgb(la).l * (1.0 - t) + hsl_of_rgb(lb).l * t;
    return qcolor_of_rgb(rgb_of_hsl(mixed.h, mixed.s, l));
}

} // namespace Nimbral
