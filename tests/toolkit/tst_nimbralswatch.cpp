// Colour conversions, swatch derivation and the per-palette swatch cache.

#include <QtTest/QtTest>

#include "core/gui/nimbralcolor.h"
#include "support/TestMain.h"
#include "toolkit/nimbralstyle_p.h"

namespace tst_nimbralswatch {
namespace {

using namespace SwatchColors;

namespace {

// Fills the three colour groups alike, so a test that cares about one group changes just that
// group afterwards. The text argument goes to WindowText; the Text role is fixed to black, which
// keeps the two roles distinguishable.
QPalette makePalette(const QColor& window, const QColor& button, const QColor& text,
    const QColor& highlight = QColor(0x30, 0x70, 0xc0))
{
    QPalette pal;
    for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(g, QPalette::Window, window);
        pal.setColor(g, QPalette::Button, button);
        pal.setColor(g, QPalette::Base, Qt::white);
        pal.setColor(g, QPalette::Text, Qt::black);
        pal.setColor(g, QPalette::WindowText, text);
        pal.setColor(g, QPalette::Highlight, highlight);
        pal.setColor(g, QPalette::HighlightedText, Qt::white);
    }
    // Role lookups without a group read the current one, and the cache tests switch it later, so
    // every palette starts from the same group.
    pal.setCurrentColorGroup(QPalette::Active);
    return pal;
}

// A palette whose hashed roles differ by index.
QPalette numberedPalette(int i)
{
    // Only the blue channel of Window varies: indices 0 to 10 give 200 down to 190, eleven
    // distinct colours.
    return makePalette(QColor(200, 200, 200 - i), QColor(180, 180, 180), Qt::black);
}

} // namespace

// The tests fall into three groups: colour conversions, derivation of one swatch from a palette,
// and the cache around it. Each cache test has its own local cache and key, so no entry leaks from
// one test into the next.
class TestNimbralSwatch : public QObject {
    Q_OBJECT
private slots:
    void hsluvReferenceValues_data();
    void hsluvReferenceValues();
    void roundTripsEveryGreyAndSampledColours();
    void srgbTransferAndLinearMix();
    void adjustLightnessClampsAtTheEnds();

    void swatchDerivation();
    void headerMarkFollowsPaletteLightness();

    void fastPathReusesFrontEntry();
    void unhashedRolesShareOneSwatch();
    void evictsLeastRecentlyUsedOfTen();
    void evictedSwatchInUseIsNotReloaded();
};

void TestNimbralSwatch::hsluvReferenceValues_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("s");
    QTest::addColumn<double>("l");
    // Published HSLuv values (s and l divided by 100).
    QTest::newRow("red") << QColor(255, 0, 0) << 12.177050630061776 << 1.0 << 0.5323711559542933;
    QTest::newRow("green") << QColor(0, 255, 0) << 127.71501294924047 << 1.0 << 0.8773551910965973;
    QTest::newRow("blue") << QColor(0, 0, 255) << 265.8743202181779 << 1.0 << 0.3230087290398002;
    // White and black have no hue of their own; the conversion is expected to report hue and
    // saturation as 0 for them.
    QTest::newRow("white") << QColor(255, 255, 255) << 0.0 << 0.0 << 1.0;
    QTest::newRow("black") << QColor(0, 0, 0) << 0.0 << 0.0 << 0.0;
}

void TestNimbralSwatch::hsluvReferenceValues()
{
    QFETCH(QColor, color);
    QFETCH(double, h);
    QFETCH(double, s);
    QFETCH(double, l);
    const Nimbral::Hsl hsl = Nimbral::hsl_of_rgb(Nimbral::rgb_of_qcolor(color));
    // On failure the message prints 17 significant digits, enough to identify the exact double
    // that was computed.
    QVERIFY2(std::abs(hsl.h - h) < 1e-6, qPrintable(QString::number(hsl.h, 'g', 17)));
    QVERIFY2(std::abs(hsl.s - s) < 1e-6, qPrintable(QString::number(hsl.s, 'g', 17)));
    QVERIFY2(std::abs(hsl.l - l) < 1e-6, qPrintable(QString::number(hsl.l, 'g', 17)));
    // Qt's fuzzy comparison is relative, so comparing with 0.0 passes only for an exact zero. That
    // is stricter than the 1e-6 tolerance above.
    if (color == Qt::white || color == Qt::black)
        QCOMPARE(hsl.s, 0.0);
    // Going back must land on the same 8-bit colour, so the error of both conversions together has
    // to stay below what rounding to a channel value absorbs.
    QCOMPARE(Nimbral::qcolor_of_rgb(Nimbral::rgb_of_hsl(hsl.h, hsl.s, hsl.l)), color);
}

void TestNimbralSwatch::roundTripsEveryGreyAndSampledColours()
{
    for (int v = 0; v < 256; ++v) {
        const QColor grey(v, v, v);
        const Nimbral::Hsl hsl = Nimbral::hsl_of_qcolor(grey);
        // Greys must give a hue of exactly 0, while their saturation may carry a tiny rounding
        // remainder.
        QCOMPARE(hsl.h, 0.0);
        QVERIFY(hsl.s < 1e-6);
        QCOMPARE(Nimbral::qcolor_of_rgb(Nimbral::rgb_of_hsl(hsl.h, hsl.s, hsl.l)), grey);
    }
    // The steps 17, 19 and 23 take 16 red, 14 green and 11 blue values, 2464 colours in all, which
    // spreads the samples without walking the whole cube.
    for (int r = 0; r < 256; r += 17)
        for (int g = 3; g < 256; g += 19)
            for (int b = 7; b < 256; b += 23) {
                const QColor c(r, g, b);
                const Nimbral::Hsl hsl = Nimbral::hsl_of_qcolor(c);
                QVERIFY(hsl.h >= 0.0 && hsl.h < 360.0);
                // The upper bound leaves 1e-9 of slack because a fully saturated colour can come
                // out a rounding error above 1.
                QVERIFY(hsl.s >= 0.0 && hsl.s <= 1.0 + 1e-9);
                QCOMPARE(Nimbral::qcolor_of_hsl(hsl.h, hsl.s, hsl.l), c);
            }
}

void TestNimbralSwatch::srgbTransferAndLinearMix()
{
    for (int v = 0; v < 256; ++v) {
        // The alpha of 17 is there to be lost: the expected colour is opaque, so the round trip
        // carries red, green and blue alone.
        const Nimbral::Rgb lin = Nimbral::rgb_of_qcolor(QColor(v, 0, 255 - v, 17));
        QCOMPARE(Nimbral::qcolor_of_rgb(lin.r, lin.g, lin.b), QColor(v, 0, 255 - v));
    }
    QCOMPARE(Nimbral::rgb_of_qcolor(Qt::white).r, 1.0);
    // Mixing happens in linear light: half of black and white is 188, not 128.
    QCOMPARE(Nimbral::lerpQColor(Qt::black, Qt::white, 0.5), QColor(188, 188, 188));
    // A fully transparent input still gives an opaque result, so alpha is not interpolated.
    QCOMPARE(Nimbral::lerpQColor(QColor(10, 20, 30, 0), QColor(10, 20, 30), 0.3).alpha(), 255);
    // At 0.25 the channels are 0 + 0.25 = 0.25, 1 - 0.25 = 0.75, and 0.5 where both ends agree.
    const Nimbral::Rgb m = Nimbral::Rgb::lerp({0.0, 1.0, 0.5}, {1.0, 0.0, 0.5}, 0.25);
    QCOMPARE(m.r, 0.25);
    QCOMPARE(m.g, 0.75);
    QCOMPARE(m.b, 0.5);
}

void TestNimbralSwatch::adjustLightnessClampsAtTheEnds()
{
    QCOMPARE(DeriveColors::adjustLightness(Qt::black, -0.2), QColor(Qt::black));
    QCOMPARE(DeriveColors::adjustLightness(Qt::white, +0.2), QColor(Qt::white));
    const QColor mid(120, 90, 60);
    const double l = Nimbral::hsl_of_qcolor(mid).l;
    const double lighter = Nimbral::hsl_of_qcolor(DeriveColors::adjustLightness(mid, 0.1)).l;
    // Steps are linear in the cube root of the lightness.
    QVERIFY(std::abs(std::cbrt(lighter) - (std::cbrt(l) + 0.08)) < 0.01);
    QVERIFY(Nimbral::hsl_of_qcolor(DeriveColors::adjustLightness(mid, -0.1)).l < l);
}

void TestNimbralSwatch::swatchDerivation()
{
    const QColor window(0xe0, 0xe0, 0xe0);
    QPalette pal = makePalette(window, window, QColor(0x20, 0x20, 0x20));
    // Red appears nowhere else in this palette, so a swatch that read the Text role would show it
    // at once. The Disabled WindowText below likewise differs from the other groups, to prove
    // which group DisabledText reads.
    pal.setColor(QPalette::Active, QPalette::Text, Qt::red);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x90, 0x90, 0x90));
    NbSwatch sw;
    sw.loadFromQPalette(pal);

    // A button that equals the window is lifted so it stays visible.
    QCOMPARE(sw.color(Button), DeriveColors::adjustLightness(window, 0.01));
    QVERIFY(Nimbral::hsl_of_qcolor(sw.color(Button)).l > Nimbral::hsl_of_qcolor(window).l);
    // Text follows WindowText, never the palette's Text role.
    QCOMPARE(sw.color(Text), QColor(0x20, 0x20, 0x20));
    QCOMPARE(sw.color(DisabledText), QColor(0x90, 0x90, 0x90));
    QCOMPARE(sw.color(GutterDisabled), window);
    QCOMPARE(sw.color(Outline), DeriveColors::adjustLightness(window, -0.10));
    // This colour is derived from another derived colour, so ButtonPressed has to be final before
    // it is computed.
    QCOMPARE(sw.color(ButtonPressedSpecular), DeriveColors::adjustLightness(sw.color(ButtonPressed), 0.03));
    // The indicator mixes with the palette's own button colour.
    QCOMPARE(sw.color(Indicator), Nimbral::hsluvMix(QColor(0x20, 0x20, 0x20), window, 0.45));
    // None stands for painting nothing: no brush, no pen and an invalid colour. The loop below
    // starts at 1 to leave it out.
    QCOMPARE(sw.brushes[None].style(), Qt::NoBrush);
    QVERIFY(!sw.color(None).isValid());
    QCOMPARE(sw.pens[None].style(), Qt::NoPen);
    for (int i = 1; i < SwatchColors::Count; ++i) {
        QCOMPARE(sw.brushes[i].style(), Qt::SolidPattern);
        // A pen and a brush at the same index must agree, so that code can pick either by one
        // colour name.
        QCOMPARE(sw.pens[i].color(), sw.brushes[i].color());
        QCOMPARE(sw.pens[i].width(), 1);
    }
    // Gutter rings darken outwards.
    const double l0 = Nimbral::hsl_of_qcolor(sw.gutterShadows[0]).l;
    // Index 0 must be darker than index 2, and index 2 still darker than the gutter itself.
    const double l2 = Nimbral::hsl_of_qcolor(sw.gutterShadows[2]).l;
    QVERIFY(l0 < l2);
    QVERIFY(l2 < Nimbral::hsl_of_qcolor(sw.color(Gutter)).l);
    // The highlight outline is darker than both window and highlight.
    QVERIFY(Nimbral::hsl_of_qcolor(sw.color(HighlightOutline)).l < Nimbral::hsl_of_qcolor(sw.color(Highlight)).l);
}

// The mark depends on how window and text compare in lightness. A window lighter than its text
// darkens the highlight by 0.05; a darker one ignores the highlight and mixes text and window half
// and half.
void TestNimbralSwatch::headerMarkFollowsPaletteLightness()
{
    const QColor highlight(0x30, 0x70, 0xc0);
    NbSwatch light;
    light.loadFromQPalette(makePalette(QColor(0xf0, 0xf0, 0xf0), Qt::gray, Qt::black, highlight));
    QCOMPARE(light.color(HeaderSelectedMark), DeriveColors::adjustLightness(highlight, -0.05));

    NbSwatch dark;
    const QColor dw(0x20, 0x22, 0x25), dt(0xe0, 0xe0, 0xe0);
    dark.loadFromQPalette(makePalette(dw, Qt::gray, dt, highlight));
    QCOMPARE(dark.color(HeaderSelectedMark), Nimbral::hsluvMix(dt, dw, 0.5));

    // With window and text equal, the tie goes to the mixing branch, so the highlight branch needs
    // a window strictly lighter than the text.
    NbSwatch equal;
    equal.loadFromQPalette(makePalette(Qt::gray, Qt::darkGray, Qt::gray, highlight));
    QCOMPARE(equal.color(HeaderSelectedMark), Nimbral::hsluvMix(Qt::gray, Qt::gray, 0.5));
}

void TestNimbralSwatch::fastPathReusesFrontEntry()
{
    SwatchCache cache;
    // The caller owns the key and passes it to every call; the function updates it to describe the
    // palette served last.
    quint64 fastKey = 0;
    const QPalette a = numberedPalette(1);
    const QPalette b = numberedPalette(2);

    const NbSwatchPtr first = getCachedSwatchOfQPalette(&cache, &fastKey, a);
    // Saved to show further down that returning to the same palette brings back the same key.
    const quint64 keyA = fastKey;
    QCOMPARE(getCachedSwatchOfQPalette(&cache, &fastKey, a).data(), first.data());
    QCOMPARE(cache.size(), 1);

    // Same colours, different group: a different key and a different swatch.
    QPalette inactive = a;
    inactive.setCurrentColorGroup(QPalette::Inactive);
    getCachedSwatchOfQPalette(&cache, &fastKey, inactive);
    QVERIFY(fastKey != keyA);
    QCOMPARE(cache.size(), 2);

    // Alternating palettes moves the matching entry to the front each time.
    const NbSwatchPtr sb = getCachedSwatchOfQPalette(&cache, &fastKey, b);
    QCOMPARE(cache.first().second.data(), sb.data());
    // Going back to the first palette finds its old swatch by search and moves it to the front,
    // without building a new one. The final size of 3 covers the first palette, its inactive
    // variant and the second palette.
    QCOMPARE(getCachedSwatchOfQPalette(&cache, &fastKey, a).data(), first.data());
    QCOMPARE(cache.first().second.data(), first.data());
    QCOMPARE(fastKey, keyA);
    QCOMPARE(getCachedSwatchOfQPalette(&cache, &fastKey, b).data(), sb.data());
    QCOMPARE(cache.size(), 3);
}

void TestNimbralSwatch::unhashedRolesShareOneSwatch()
{
    SwatchCache cache;
    quint64 fastKey = 0;
    const QPalette a = numberedPalette(5);
    QPalette b = a;
    b.setColor(QPalette::Disabled, QPalette::WindowText, Qt::magenta);
    b.setColor(QPalette::Active, QPalette::Mid, Qt::cyan);
    // This confirms that Qt sees two different palettes, so the shared swatch must come from
    // matching hashed colours and not from palette identity.
    QVERIFY(a.cacheKey() != b.cacheKey());
    QCOMPARE(getCachedSwatchOfQPalette(&cache, &fastKey, a).data(),
        getCachedSwatchOfQPalette(&cache, &fastKey, b).data());
    QCOMPARE(cache.size(), 1);
}

// The order, front to back, can be traced by index. After loading 0 to 9 it is 9, 8, ... 1, 0;
// touching 0 gives 0, 9, ... 2, 1; adding 10 drops 1 and leaves 10, 0, 9, ... 3, 2.
void TestNimbralSwatch::evictsLeastRecentlyUsedOfTen()
{
    SwatchCache cache;
    quint64 fastKey = 0;
    QVector<QPalette> pals;
    for (int i = 0; i < 11; ++i)
        pals << numberedPalette(i);
    for (int i = 0; i < 10; ++i)
        getCachedSwatchOfQPalette(&cache, &fastKey, pals[i]);
    QCOMPARE(cache.size(), 10);

    // Touch palette 0 so palette 1 becomes the least recently used.
    getCachedSwatchOfQPalette(&cache, &fastKey, pals[0]);
    QCOMPARE(cache.size(), 10);
    const quint32 h1 = swatchHashOfQPalette(pals[1]);
    QCOMPARE(cache.last().first, h1);
    // Kept as a raw pointer on purpose: an NbSwatchPtr would hold a reference, the evicted swatch
    // would count as in use, and it would not be reloaded in place.
    const NbSwatch* lruObject = cache.last().second.data();

    getCachedSwatchOfQPalette(&cache, &fastKey, pals[10]);
    QCOMPARE(cache.size(), 10);
    QCOMPARE(cache.first().first, swatchHashOfQPalette(pals[10]));
    for (const SwatchCacheEntry& e : cache)
        QVERIFY(e.first != h1);
    QCOMPARE(cache.last().first, swatchHashOfQPalette(pals[2]));
    // The evicted swatch, held by no one, was reloaded in place for the newcomer.
    QCOMPARE(cache.first().second.data(), lruObject);
    QCOMPARE(cache.first().second->color(Window), pals[10].color(QPalette::Window));
}

void TestNimbralSwatch::evictedSwatchInUseIsNotReloaded()
{
    SwatchCache cache;
    quint64 fastKey = 0;
    // This pointer plays a painter that still holds its swatch while the cache moves on. Palettes
    // 1 to 9 fill the cache to ten, and palette 10 then pushes this one out. After that, the
    // reference count of 1 means that the cache has let go.
    const NbSwatchPtr held = getCachedSwatchOfQPalette(&cache, &fastKey, numberedPalette(0));
    for (int i = 1; i <= 10; ++i)
        getCachedSwatchOfQPalette(&cache, &fastKey, numberedPalette(i));
    QCOMPARE(cache.size(), 10);
    // The painter's swatch survives eviction unchanged.
    QCOMPARE(held->ref.loadRelaxed(), 1);
    QCOMPARE(held->color(Window), numberedPalette(0).color(QPalette::Window));
    // Because the evicted swatch was still referenced, the newcomer had to get an object of its
    // own.
    QVERIFY(cache.first().second.data() != held.data());
}

MOX_TEST_MAIN(TestNimbralSwatch)

} // namespace
} // namespace tst_nimbralswatch

#include "tst_nimbralswatch.moc"
