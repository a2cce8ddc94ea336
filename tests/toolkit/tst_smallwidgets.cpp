/*
 * Tests four small widgets: a container that builds its page on demand, a spinner, a drop zone and
 * a colour button. Painting is checked by rendering a widget over a marker colour, so untouched
 * pixels can be told from painted ones and counted. The container asks for its page by a signal,
 * and the handler answers by calling setCurrentWidget() before the signal returns. Animation and
 * deferred deletion need the event loop, so those checks use the QTRY macros, which keep it
 * running while they wait.
 */
#include "toolkit/LazyShownWidget.h"
#include "toolkit/MoxColorPickerButton.h"
#include "toolkit/MoxDropZone.h"
#include "toolkit/MoxSpinner.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QLabel>

namespace tst_smallwidgets {
namespace {

// Must differ from every colour the tests expect to find, or painted pixels would count as
// untouched.
const QColor Marker(1, 2, 3);

// Only what the widget paints itself, over a marker colour.
QImage paintedOnly(QWidget* w)
{
    QImage img(w->size(), QImage::Format_RGB32);
    img.fill(Marker);
    // Leaving out DrawWindowBackground keeps Qt from filling the widget with its palette
    // background, which would cover the marker. Child widgets are still drawn.
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

int pixelsOf(const QImage& img, const QColor& c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixelColor(x, y) == c;
    return n;
}

class TestSmallWidgets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lazyPageBuiltOnceOnFirstShow()
    {
        LazyShownWidget<QLabel> lazy(nullptr);
        int asked = 0;
        // A QPointer turns null when its widget is destroyed, which is how the deferred deletion
        // is observed below.
        QPointer<QLabel> first;
        connect(&lazy, &LazyShownWidgetBase::widgetNeeded, &lazy, [&] {
            ++asked;
            first = new QLabel("page");
            lazy.setCurrentWidget(first);
            QCOMPARE(lazy.currentWidget(), first.data());
        });
        QCOMPARE(lazy.currentWidget(), nullptr);
        lazy.show();
        // The handler ran inside show(), so the count and the page are ready without waiting.
        QCOMPARE(asked, 1);
        QVERIFY(first->isVisible());
        lazy.hide();
        lazy.show();
        // Neither a second show nor an explicit request may ask again once a page exists.
        lazy.requestNow();
        QCOMPARE(asked, 1);

        // Replacing deletes the old page later, not at once.
        auto* second = new QLabel("second");
        lazy.setCurrentWidget(second);
        QCOMPARE(lazy.currentWidget(), second);
        QVERIFY(first);
        QVERIFY(!first->isVisible());
        // The old page, hidden but alive until now, goes away when the event loop handles its
        // deletion.
        QTRY_VERIFY(!first);
        QCOMPARE(lazy.currentWidget(), second);
    }

    void lazyRequestNowBeforeShow()
    {
        LazyShownWidgetBase lazy(nullptr);
        int asked = 0;
        connect(&lazy, &LazyShownWidgetBase::widgetNeeded, &lazy, [&] {
            ++asked;
            lazy.setCurrentWidget(new QWidget);
        });
        // The first request builds the page at once; the second request and the show find it
        // there, so the count stays at 1.
        lazy.requestNow();
        lazy.requestNow();
        lazy.show();
        QCOMPARE(asked, 1);
    }

    void spinnerCells_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("cell");
        QTest::addColumn<int>("step");
        // Two cells and the gap fill the side, and the step is a cell plus the gap. Side 9 is 4 +
        // 1 + 4 with step 5; side 10 is 4 + 2 + 4 with step 6; side 3 is 1 + 1 + 1 with step 2.
        QTest::newRow("odd 9") << 9 << 4 << 5;
        QTest::newRow("even 10") << 10 << 4 << 6;
        QTest::newRow("tiny 3") << 3 << 1 << 2;
    }
    void spinnerCells()
    {
        QFETCH(int, side);
        QFETCH(int, cell);
        QFETCH(int, step);
        MoxSpinner spinner(nullptr);
        spinner.setFrameDrawn(false);
        QPalette pal = spinner.palette();
        const QColor fg(250, 250, 250), bg(0, 0, 0);
        pal.setColor(QPalette::WindowText, fg);
        pal.setColor(QPalette::Window, bg);
        spinner.setPalette(pal);
        spinner.setContentsMargins(1, 1, 1, 1);
        spinner.resize(side + 2, side + 2 + 4); // the square is centred vertically
        QCOMPARE(spinner.sizeHint(), QSize(spinner.fontMetrics().height(), spinner.fontMetrics().height()));

        QCOMPARE(pixelsOf(paintedOnly(&spinner), Marker), spinner.width() * spinner.height()); // inactive: nothing
        spinner.setActive(true);
        const QImage img = paintedOnly(&spinner);
        // The left margin gives x = 1. Inside the margins there are 4 spare rows, half of them
        // above the square, so y = 1 + 2 = 3.
        const QPoint origin(1, 1 + 2);
        // Head top-left, then clockwise fading from the background.
        QCOMPARE(img.pixelColor(origin), fg);
        QCOMPARE(img.pixelColor(origin + QPoint(cell - 1, cell - 1)), fg);
        // Clockwise from the head the cells go background, one third, two thirds. The cell just
        // ahead is the dimmest and the one the head has just left, bottom left, is the brightest
        // of the trail.
        QCOMPARE(img.pixelColor(origin + QPoint(step, 0)), bg);
        const QColor third = img.pixelColor(origin + QPoint(step, step));
        const QColor twoThirds = img.pixelColor(origin + QPoint(0, step));
        QVERIFY(third.lightness() > bg.lightness() && third.lightness() < twoThirds.lightness());
        QVERIFY(twoThirds.lightness() < fg.lightness());
        // Exactly four cells may be painted. For side 9 the widget is 11 by 15, 165 pixels, and 4
        // * 16 = 64 are painted, leaving 101 untouched.
        QCOMPARE(pixelsOf(img, Marker), spinner.width() * spinner.height() - 4 * cell * cell);

        // The head moves one cell clockwise per step of the animation.
        QTRY_COMPARE(paintedOnly(&spinner).pixelColor(origin + QPoint(step, 0)), fg);
        spinner.setActive(false);
        QVERIFY(!spinner.isActive());
    }

    void spinnerWithoutRoomDrawsNoCells()
    {
        MoxSpinner spinner(nullptr);
        spinner.setFrameDrawn(false);
        spinner.resize(8, 8);
        // Margins of 4 on each side use up the whole 8 by 8 widget, so all 64 pixels must stay
        // untouched even while the spinner is active.
        spinner.setContentsMargins(4, 4, 4, 4);
        spinner.setActive(true);
        QCOMPARE(pixelsOf(paintedOnly(&spinner), Marker), 64);
    }

    void dropZoneOutline_data()
    {
        QTest::addColumn<bool>("shiny");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("outline");
        QTest::newRow("waiting") << false << true << true;
        QTest::newRow("shiny") << true << true << false;
        QTest::newRow("disabled") << false << false << false;
    }
    void dropZoneOutline()
    {
        QFETCH(bool, shiny);
        QFETCH(bool, enabled);
        QFETCH(bool, outline);
        MoxDropZone zone(nullptr);
        const QColor dash(255, 0, 0);
        QPalette pal = zone.palette();
        // The outline takes its colour from the Disabled group's Text role even while the zone is
        // enabled, so that is the entry to make red.
        pal.setColor(QPalette::Disabled, QPalette::Text, dash);
        zone.setPalette(pal);
        zone.setText(QString()); // only the outline may use the dash colour
        zone.resize(200, 80);
        zone.setEnabled(enabled);
        // Turned on first so that rows with shiny set to false make a real change and prove that
        // the label's colour role switches back.
        zone.setShiny(true);
        QCOMPARE(zone.findChild<QLabel*>()->foregroundRole(), QPalette::HighlightedText);
        zone.setShiny(shiny);
        QCOMPARE(zone.isShiny(), shiny);
        QCOMPARE(zone.findChild<QLabel*>()->foregroundRole(), shiny ? QPalette::HighlightedText : QPalette::Text);
        const QImage img = paintedOnly(&zone);
        int reddish = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Loose limits accept reds blended at the edges of the dashes, and the later
                // threshold of 50 pixels avoids depending on the exact dash pattern.
                reddish += c.red() > 120 && c.green() < 60 && c.blue() < 60;
            }
        QCOMPARE(reddish > 50, outline);
        // Even with an empty text the zone keeps room for one line.
        QVERIFY(zone.minimumSizeHint().height() >= zone.fontMetrics().height());
    }

    void colorButtonFace_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("text");
        // The limit is inclusive: a lightness of 0.3 still gets black text, while 0.29 gets white.
        QTest::newRow("lightness 0.3") << QColor::fromHslF(0.5, 0.5, 0.3) << QColor(0, 0, 0);
        QTest::newRow("below 0.3") << QColor::fromHslF(0.5, 0.5, 0.29) << QColor(255, 255, 255);
        QTest::newRow("white") << QColor(255, 255, 255) << QColor(0, 0, 0);
    }
    void colorButtonFace()
    {
        QFETCH(QColor, color);
        QFETCH(QColor, text);
        MoxColorPickerButton button(nullptr);
        // Stays empty to the end: setting or clearing the colour from code does not emit
        // colorPicked. The dialog test covers the case that does.
        QSignalSpy picked(&button, &MoxColorPickerButton::colorPicked);
        QCOMPARE(button.text(), QString("No Color"));
        button.setColor(color);
        QCOMPARE(button.text(), color.name());
        QCOMPARE(button.palette().color(QPalette::Disabled, QPalette::Button), color);
        QCOMPARE(button.palette().color(QPalette::Active, QPalette::ButtonText), text);
        button.clear();
        QVERIFY(!button.color().isValid());
        QCOMPARE(button.text(), QString("No Color"));
        // Clearing puts the application's own button colour back rather than leaving the last one
        // on the face.
        QCOMPARE(button.palette().color(QPalette::Button), QGuiApplication::palette().color(QPalette::Button));
        QCOMPARE(picked.count(), 0);
    }

    void colorButtonPlaceholderAndSameColor()
    {
        MoxColorPickerButton button(nullptr);
        button.setPlaceholderText("Default");
        QCOMPARE(button.text(), QString("Default"));
        button.setColor(Qt::red);
        // A probe: any refresh of the button would overwrite this text, so its survival shows that
        // none happened.
        button.setText("touched");
        button.setColor(Qt::red); // the same colour: no refresh
        QCOMPARE(button.text(), QString("touched"));
        // With a valid colour set, a new placeholder must not replace the visible text.
        button.setPlaceholderText("Other");
        QCOMPARE(button.text(), QString("touched"));
    }

    void colorButtonDialog()
    {
        MoxColorPickerButton button(nullptr);
        button.setColor(QColor(10, 20, 30));
        QSignalSpy picked(&button, &MoxColorPickerButton::colorPicked);
        // click() returns with the dialog open, so the test can drive it directly without a nested
        // event loop.
        button.click();
        auto* dialog = button.findChild<QColorDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->currentColor(), QColor(10, 20, 30));
        button.click(); // one dialog at a time
        QCOMPARE(button.findChildren<QColorDialog*>().size(), 1);
        QPointer<QColorDialog> guard(dialog);
        dialog->setCurrentColor(QColor(200, 100, 50));
        dialog->accept();
        QCOMPARE(picked.count(), 1);
        QCOMPARE(picked.at(0).at(0).value<QColor>(), QColor(200, 100, 50));
        // 200, 100 and 50 are c8, 64 and 32 in hexadecimal.
        QCOMPARE(button.text(), QString("#c86432"));
        // Waiting for the old dialog to be gone matters: otherwise the search after the next click
        // could find it instead of a new one.
        QTRY_VERIFY(!guard);
        button.click();
        QVERIFY(button.findChild<QColorDialog*>());
    }
};

MOX_TEST_MAIN(TestSmallWidgets)

} // namespace
} // namespace tst_smallwidgets

#include "tst_smallwidgets.moc"
