/*
 * Stands in for a tab page and records how the tab area drives it. Navigation, status and tool bar
 * calls append to one static log, so their order can be read across several pages. The log, the
 * live count and acceptInPlace outlast each page, so a test that needs a known start has to set
 * them itself.
 */
#include "FakeTabPage.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWidgets/QAction>
#include <QtWidgets/QToolBar>

QStringList FakeTabPage::log;
int FakeTabPage::alive = 0;
bool FakeTabPage::acceptInPlace = false;

namespace {
const QLatin1String kPlantKey("fake_plant");
}

FakeTabPage::FakeTabPage(QWidget* parent) : QWidget(parent)
{
    ++alive;
    setFocusPolicy(Qt::StrongFocus);
    log << QStringLiteral("ctor");
}

FakeTabPage::~FakeTabPage()
{
    --alive;
}

QString FakeTabPage::describe(const MoxNavLoc& loc)
{
    return QString::fromUtf8(QJsonDocument(MoxNav::saveToJson(loc).toObject()).toJson(QJsonDocument::Compact));
}

bool FakeTabPage::tabAcceptsNavLoc(const MoxNavLoc& other) const
{
    return acceptInPlace && other.type == loc.type;
}

void FakeTabPage::tabNavBegin(const MoxNavLoc& l, MoxTabNavBeginOpts& opts)
{
    // Set before the signal goes out, so a receiver that asks for tabNavLoc gets the new location.
    loc = l;
    plantSeen = opts.plant.get(kPlantKey);
    batonSeen = opts.baton.take(MoxTabNavStorageNames::inputText);
    emit tabDataChanged(MoxTabbedDataChangeFlags(0x0f));
    log << QStringLiteral("begin connected=%1").arg(dataReceivers());
}

void FakeTabPage::tabNavUpdate(const MoxNavLoc& l, MoxTabNavUpdateOpts& opts)
{
    // Must come before loc changes: the planted text describes the location being left, while the
    // load below serves the one being entered.
    opts.plantStore.put(kPlantKey, QStringLiteral("plant:") + describe(loc));
    loc = l;
    plantSeen = opts.plantLoad.get(kPlantKey);
    log << QStringLiteral("update");
}

void FakeTabPage::tabNavEnd(MoxTabNavEndOpts& opts)
{
    opts.plant.put(kPlantKey, QStringLiteral("plant:") + describe(loc));
    opts.baton.put(MoxTabNavStorageNames::inputText, QStringLiteral("baton:") + describe(loc));
    log << QStringLiteral("end");
}

void FakeTabPage::tabSetStatusIsVisible(bool visible)
{
    statusVisible = visible;
    log << QStringLiteral("status %1").arg(visible ? 1 : 0);
}

void FakeTabPage::tabPaintStatus(QWidget*, QPaintEvent*)
{
    ++statusPaints;
}

void FakeTabPage::tabAddToolBarItems(QToolBar* bar)
{
    // The page is the action's parent, so the action dies with the page and not with the bar.
    bar->addAction(new QAction(QStringLiteral("Page item"), this));
    bar->addSeparator();
    log << QStringLiteral("toolbar connected=%1").arg(dataReceivers());
}

void FakeTabPage::setText(const QString& t)
{
    text = t;
    emit tabDataChanged(MoxTabbedDataChangeFlag::Text);
}

void FakeTabPage::setBadge(int b)
{
    badge = b;
    emit tabDataChanged(MoxTabbedDataChangeFlag::Badge);
}

int FakeTabPage::dataReceivers() const
{
    // Tells whether anything is connected, not how much: two connections still give 1.
    return isSignalConnected(QMetaMethod::fromSignal(&FakeTabPage::tabDataChanged)) ? 1 : 0;
}
