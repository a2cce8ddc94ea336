/*
 * Builds the picker window around a MoxEmojiGridList and turns the grid's signals into a name
 * tooltip and the picker's own picked signal. Filter text goes straight from the line edit to the
 * grid, while a size choice passes through the action group to setEmojiSize. A hover leaves a name
 * and a rectangle in the private struct, and the tooltip is worked out from those two again after
 * each hover or scroll bar change.
 */
#include "sidebar/MoxEmojiGrid.h"

#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxOverlayWindow.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QActionGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace MoxEmojiPickerImpl;

namespace {

constexpr Orvo::Type SizeMenuIcon = 15;
constexpr int SmallSize = 28;
constexpr int MediumSize = 56;
constexpr int LargeSize = 112;

// The context string is part of the lookup key, so translations must be filed under it; without a
// match Qt returns the source text.
QString pickerTr(const char* text)
{
    return QCoreApplication::translate("Mox_Emoji_Picker", text);
}

} // namespace

MoxEmojiPickerWindow::MoxEmojiPickerWindow(QWidget* parent) : MoxEmojiPicker(parent), d(new MoxEmojiPickerWindowPriv)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 6, 4, 0);
    top->setSpacing(0);
    d->filter = new QLineEdit(this);
    d->filter->setClearButtonEnabled(true);
    top->addWidget(d->filter);
    top->addSpacing(4);
    auto* sizeButton = new QToolButton(this);
    sizeButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    sizeButton->setIcon(MoxGuiIcons::qiconOfShape(SizeMenuIcon));
    sizeButton->setPopupMode(QToolButton::InstantPopup);
    top->addWidget(sizeButton);
    outer->addLayout(top);
    outer->addSpacing(4);
    d->scroll = new QScrollArea(this);
    d->scroll->setWidgetResizable(true);
    // Made without a parent because setWidget below hands ownership to the scroll area.
    d->grid = new MoxEmojiGridList;
    d->grid->setEmojiSpacing(0, 0);
    d->grid->setHeaderMargins(QMargins(0, 0, 0, 4));
    d->grid->setGroupSpacing(8);
    d->grid->setEmojiSize(QSize(SmallSize, SmallSize));
    d->scroll->setWidget(d->grid);
    outer->addWidget(d->scroll, 1);

    d->sizeGroup = new QActionGroup(this);
    d->sizeGroup->setExclusive(true);
    // The group owns each action; the button only lists it in its popup.
    auto addSize = [&](const char* text) {
        QAction* a = d->sizeGroup->addAction(pickerTr(text));
        a->setCheckable(true);
        sizeButton->addAction(a);
        return a;
    };
    d->small = addSize("Small");
    d->medium = addSize("Medium");
    d->large = addSize("Large");
    // Must agree with the SmallSize given to the grid above: setChecked emits toggled, not
    // triggered, so it would not resize the grid.
    d->small->setChecked(true);
    connect(d->sizeGroup, &QActionGroup::triggered, this,
        [this](QAction* a) { emojiSizeActionGroupTriggered(this, a); });

    connect(d->grid, &MoxEmojiGridList::hovered, this,
        [this](const MoxEmojiPickerKey& key, const QRect& rect) { gridListHoveredEmoji(this, key, rect); });
    connect(d->grid, &MoxEmojiGridList::clicked, this,
        [this](const MoxEmojiPickerKey& key, bool dismiss) { gridListClickedEmoji(this, key, dismiss); });
    // The hovered rectangle is in grid coordinates, so its place on screen shifts when the grid
    // scrolls, and the tooltip has to be positioned again.
    QScrollBar* bar = d->scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { updateEmojiNameToolip(this); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { updateEmojiNameToolip(this); });
    connect(d->filter, &QLineEdit::textChanged, d->grid, &MoxEmojiGridList::setTextFilter);
    setWindowTitle(pickerTr("Emoji"));
}

MoxEmojiPickerWindow::~MoxEmojiPickerWindow()
{
    // The QPointer reads null if the tooltip is already gone, and deleting null does nothing.
    delete d->tooltip.data();
}

MoxEmojiPicker* MoxEmojiPickerWindow::createWindow(const MoxEmojiPickerSubset& subset, QWidget* parent)
{
    auto* picker = new MoxEmojiPickerWindow(parent);
    WindowUtils::setupWidgetAsSimpleWindow(picker);
    picker->resize(333, 300);
    picker->setSubsetFilter(subset);
    return picker;
}

void MoxEmojiPickerWindow::setSubsetFilter(const MoxEmojiPickerSubset& subset)
{
    MoxEmojiPicker::setSubsetFilter(subset);
    d->grid->setSubsetFilter(subset);
}

void MoxEmojiPickerImpl::emojiSizeActionGroupTriggered(MoxEmojiPickerWindow* picker, QAction* action)
{
    MoxEmojiPickerWindowPriv* d = picker->priv();
    // Any action other than large or medium, small included, gives 28.
    const int side = action == d->large ? LargeSize : action == d->medium ? MediumSize : SmallSize;
    d->grid->setEmojiSize(QSize(side, side));
}

void MoxEmojiPickerImpl::updateEmojiNameToolip(MoxEmojiPickerWindow* picker)
{
    MoxEmojiPickerWindowPriv* d = picker->priv();
    // Deleting the tooltip also clears the QPointer, so repeated calls with nothing hovered are
    // harmless.
    if (d->hoveredName.isEmpty() || d->hoveredRect.isNull()) {
        delete d->tooltip.data();
        return;
    }
    // Middle of the cell's top edge: left 56 and width 28 give x = 14 + 56 = 70. mapToGlobal then
    // accounts for the scroll offset.
    const QPoint at(d->hoveredRect.width() / 2 + d->hoveredRect.left(), d->hoveredRect.top());
    Mox::takeAndSetTextTooltipWindow(&d->tooltip, picker, d->hoveredName, d->grid->mapToGlobal(at));
}

void MoxEmojiPickerImpl::gridListHoveredEmoji(MoxEmojiPickerWindow* picker, const MoxEmojiPickerKey& key,
    const QRect& rect)
{
    MoxEmojiPickerWindowPriv* d = picker->priv();
    // Both fields must be set before the update, which reads only them.
    d->hoveredName = getPickerKeyEmojiName(key);
    d->hoveredRect = rect;
    updateEmojiNameToolip(picker);
}

void MoxEmojiPickerImpl::gridListClickedEmoji(MoxEmojiPickerWindow* picker, const MoxEmojiPickerKey& key,
    bool wantsDismiss)
{
    // Keys of kind 0 are dropped, so listeners of picked don't receive them.
    if (keyKind(key) != 0)
        emit picker->picked(key, wantsDismiss);
}
