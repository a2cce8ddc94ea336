/*
 * Joins the summary list to a detail pane and a set of actions. MsgPithListDetailSplit is the hub:
 * on each selection change its Priv reads the world and the single selection from the list, hands
 * both to the pane and the actions, and only then emits its own signal. With no row or several
 * rows selected the summary passed on is the empty one, which blanks the pane's header and
 * disables the actions. The actions and the pane also work alone, fed through setWorldAndMsgPith.
 */
#include "slack/browse/SkMsgPithWidgetsImpl.h"

#include "shell/MoxGo.h"
#include "shell/MoxNavLoc.h"
#include "slack/session/SkNet.h"
#include "slack/ui/SkBanner.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkSingleMsgWidget.h"
#include "slack/ui/SkStringSub.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"

#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAction>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace {

const char* const Context = "Slack_Message_Collection";

QString tr(const char* text)
{
    return QCoreApplication::translate(Context, text);
}

QAction* makeAction(QObject* parent, Orvo::Type shape, const char* text)
{
    auto* a = new QAction(MoxGuiIcons::qiconOfShape(shape), tr(text), parent);
    // Menus show the text alone; the icon still appears on tool buttons made from the action.
    a->setIconVisibleInMenu(false);
    return a;
}

} // namespace

namespace Sk {

// ---- Actions ---------------------------------------------------------------------------

namespace MsgPithListActionsImpl {

// Three checks must pass: the text is not empty, it parses as an allowed scheme, and the resulting
// URL counts as openable. StrictMode must match the one in openInBrowser, so that the URL judged
// here is the URL opened there.
bool isBrowsablePermalink(const QString& permalink)
{
    if (permalink.isEmpty() || ChatUrl::parseChatUrl(permalink).type != ChatUrl::AllowedScheme)
        return false;
    return MoxMiscContextMenus::isOpenableUrl(QUrl(permalink, QUrl::StrictMode));
}

// The actions belong to q. The list copies three of their pointers, and members are initialised in
// the order of their declaration, so it has to be declared after them.
Priv::Priv(MsgPithListActions* q)
    : QObject(q),
      q(q),
      openChanAct(makeAction(q, 210, "Open Channel")),
      copyLinkAct(makeAction(q, 167, "Copy Permalink")),
      copyTextAct(makeAction(q, 30, "Copy Text")),
      browserAct(makeAction(q, 75, "Open in Browser")),
      list{openChanAct, copyLinkAct, copyTextAct}
{
    connect(openChanAct, &QAction::triggered, this, &Priv::openChannel);
    connect(copyLinkAct, &QAction::triggered, this, &Priv::copyPermalink);
    connect(copyTextAct, &QAction::triggered, this, &Priv::copyText);
    connect(browserAct, &QAction::triggered, this, &Priv::openInBrowser);
    // A new QAction is enabled, so this first call brings the four in line with the summary that
    // is not set yet.
    refreshEnabled();
}

void Priv::refreshEnabled()
{
    const bool set = isSet();
    openChanAct->setEnabled(set && !pith.chan().isNull());
    // A permalink that is not browsable can still be copied; only opening it asks for more than a
    // non-empty text.
    copyLinkAct->setEnabled(set && !pith.permalink().isEmpty());
    copyTextAct->setEnabled(set && !pith.text().isEmpty());
    browserAct->setEnabled(set && isBrowsablePermalink(pith.permalink()));
}

void Priv::openChannel()
{
    if (!isSet() || pith.chan().isNull())
        return;
    // A summary with a thread ts opens that thread, and one without opens the channel itself.
    const MoxNavLoc loc = pith.threadTs().isNull() ? MoxNavLoc::slackChannel(world, pith.chan())
                                                   : MoxNavLoc::slackThread(world, pith.chan(), pith.threadTs());
    MoxGo::openNavLoc(loc, MoxGo::OpenMode::ExistingOrNewTab, context.data());
}

void Priv::copyPermalink()
{
    if (isSet() && !pith.permalink().isEmpty())
        QGuiApplication::clipboard()->setText(pith.permalink());
}

void Priv::copyText()
{
    if (isSet() && !pith.text().isEmpty())
        QGuiApplication::clipboard()->setText(resolvePlainStringImmediately(world, pith.text()));
}

// Checked again here: the permalink is the service's text, and the action
// may be triggered without looking at its enabled state.
void Priv::openInBrowser()
{
    if (isSet() && isBrowsablePermalink(pith.permalink()))
        QDesktopServices::openUrl(QUrl(pith.permalink(), QUrl::StrictMode));
}

} // namespace MsgPithListActionsImpl

MsgPithListActions::MsgPithListActions(QObject* parent) : QObject(parent), d(new MsgPithListActionsImpl::Priv(this))
{
}

MsgPithListActions::~MsgPithListActions() = default;

SkWorld MsgPithListActions::world() const
{
    return d->world;
}

MsgPith MsgPithListActions::msgPith() const
{
    return d->pith;
}

// The other two setters end here, so the enabled states are refreshed in one place. Coming from
// setWorld, pith refers to d->pith itself, so d->pith must not be changed before the assignment.
void MsgPithListActions::setWorldAndMsgPith(SkWorld world, const MsgPith& pith)
{
    d->world = world;
    d->pith = pith;
    d->refreshEnabled();
}

void MsgPithListActions::setWorld(SkWorld world)
{
    setWorldAndMsgPith(world, d->pith);
}

void MsgPithListActions::setMsgPith(const MsgPith& pith)
{
    setWorldAndMsgPith(d->world, pith);
}

QWidget* MsgPithListActions::contextWidget() const
{
    return d->context.data();
}

void MsgPithListActions::setContextWidget(QWidget* widget)
{
    d->context = widget;
}

QVector<QAction*> MsgPithListActions::actions() const
{
    return d->list;
}

QAction* MsgPithListActions::openInBrowserAction() const
{
    return d->browserAct;
}

void MsgPithListActions::addToolButtons(QLayout* layout) const
{
    for (QAction* a : d->list) {
        // Made without a parent: the button gets one from the layout, at once if the layout
        // already sits on a widget, otherwise when it is installed. It mirrors the action, so
        // refreshEnabled reaches it too.
        auto* b = new QToolButton;
        b->setDefaultAction(a);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        layout->addWidget(b);
    }
}

// ---- Detail pane -----------------------------------------------------------------------

namespace MsgPithDetailWidgetImpl {

// The widgets start without a parent and are adopted by the layouts, the scroll area and finally
// q.
Priv::Priv(MsgPithDetailWidget* q)
    : QObject(q),
      q(q),
      header(new StringSub(this)),
      headerLabel(new QLabel),
      banner(new UserBannerWidget),
      scroll(new QScrollArea),
      message(new SingleMsgWidget)
{
    // QLabel guesses the format by default, and a channel name that looks like HTML would be
    // rendered as such.
    headerLabel->setTextFormat(Qt::PlainText);
    // The channel name fills %1 and the member count %2, in the order setWorldAndMsgPith adds
    // them.
    header->setInput(tr("%1 - Members: %2"));
    connect(header, &StringSub::outputChanged, this, &Priv::updateHeader);

    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    frame->setBackgroundRole(QPalette::Base);
    frame->setAutoFillBackground(true);
    auto* top = new QVBoxLayout(frame);
    top->setContentsMargins(5, 5, 5, 5);
    top->setSpacing(5);
    top->addWidget(headerLabel);
    top->addWidget(banner);

    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The message widget follows the width of the viewport, so long texts wrap instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setBackgroundRole(QPalette::Base);
    message->setContentsMargins(5, 5, 5, 5);
    message->setContentWidth(100);
    message->setAdaptsWhenResized(true);
    scroll->setWidget(message);

    auto* layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    layout->addWidget(scroll, 1);
    q->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void Priv::updateHeader()
{
    // Without a world or a summary the label is emptied, so the bare pattern with nothing filled
    // in never shows.
    headerLabel->setText(world != 0 && pith ? header->output() : QString());
}

} // namespace MsgPithDetailWidgetImpl

MsgPithDetailWidget::MsgPithDetailWidget(QWidget* parent) : QWidget(parent), d(new MsgPithDetailWidgetImpl::Priv(this))
{
}

MsgPithDetailWidget::~MsgPithDetailWidget() = default;

SkWorld MsgPithDetailWidget::world() const
{
    return d->world;
}

MsgPith MsgPithDetailWidget::item() const
{
    return d->pith;
}

void MsgPithDetailWidget::setWorldAndMsgPith(SkWorld world, const MsgPith& pith)
{
    if (world == d->world && pith.sameRecord(d->pith))
        return;
    // Both are stored before the header is filled, because a change of its output leads to
    // updateHeader, which reads them.
    d->world = world;
    d->pith = pith;
    // Arguments are added one after another, so those of the previous summary have to go first or
    // they would keep %1 and %2.
    d->header->args_clear();
    d->header->arg_chanName(world, pith.chan());
    d->header->arg_chanMemberCount(world, pith.chan());
    // Called directly as well: the header must go blank or come back with the summary even if its
    // output did not change and no signal came.
    d->updateHeader();
    d->banner->setParams(world, pith.author());
    d->message->setWorld(world);
    d->message->setMsgPith(pith);
}

QSize MsgPithDetailWidget::sizeHint() const
{
    QSize s = QWidget::sizeHint();
    // Widths are counted in average characters of the font: at 7 pixels each the pane asks for at
    // least 420 here and, in minimumSizeHint, accepts no less than 210.
    s.setWidth(qMax(s.width(), fontMetrics().averageCharWidth() * 60));
    return s;
}

QSize MsgPithDetailWidget::minimumSizeHint() const
{
    QSize s = QWidget::minimumSizeHint();
    s.setWidth(qMax(s.width(), fontMetrics().averageCharWidth() * 30));
    return s;
}

// ---- Split -----------------------------------------------------------------------------

namespace MsgPithListDetailSplitImpl {

// The list and the pane are created without a parent and adopted by the splitter, which the layout
// in turn places on q.
Priv::Priv(MsgPithListDetailSplit* q)
    : QObject(q),
      q(q),
      list(new MsgPithsUniList(nullptr)),
      detail(new MsgPithDetailWidget(nullptr)),
      actions(new MsgPithListActions(q))
{
    actions->setContextWidget(q);
    // The press on a row selects it first, so the menu acts on that row.
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    const QVector<QAction*> acts = actions->actions();
    for (QAction* a : acts) {
        list->addAction(a);
        // The browser action is slipped in after the second entry, giving Open Channel, Copy
        // Permalink, Open in Browser, Copy Text. This relies on the order of the actions' list, so
        // reordering that list moves it.
        if (a == acts[1])
            list->addAction(actions->openInBrowserAction());
    }
    connect(list, &MsgPithsUniList::selectionChanged, this, &Priv::onSelectionChanged);

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(list);
    split->addWidget(detail);
    auto* layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
}

// Reads the world from the list each time, since setListData may have changed it together with the
// rows. The signal goes out last, so its receivers find the pane and the actions already up to
// date.
void Priv::onSelectionChanged()
{
    const SkWorld world = list->world();
    const MsgPith pith = list->singleSelection();
    detail->setWorldAndMsgPith(world, pith);
    actions->setWorldAndMsgPith(world, pith);
    emit q->selectionChanged();
}

} // namespace MsgPithListDetailSplitImpl

MsgPithListDetailSplit::MsgPithListDetailSplit(QWidget* parent)
    : QWidget(parent), d(new MsgPithListDetailSplitImpl::Priv(this))
{
}

// The list outlives this object's own part of the teardown: its last
// selection change must not reach a half-destroyed split.
MsgPithListDetailSplit::~MsgPithListDetailSplit()
{
    disconnect(d->list, nullptr, this, nullptr);
    // The constructor connected the list to Priv, not to the split, so disconnecting this alone
    // would leave onSelectionChanged attached.
    disconnect(d->list, nullptr, d, nullptr);
}

// The pane and the actions are not touched here; they follow through onSelectionChanged when the
// new rows change the selection.
void MsgPithListDetailSplit::setListData(SkWorld world, const QVector<MsgPith>& items)
{
    d->list->setListData(world, items);
}

MsgPith MsgPithListDetailSplit::singleSelection() const
{
    return d->list->singleSelection();
}

bool MsgPithListDetailSplit::listAnchorScrollToBottom() const
{
    return d->list->anchorScrollToBottom();
}

void MsgPithListDetailSplit::setListAnchorScrollToBottom(bool anchor)
{
    d->list->setAnchorScrollToBottom(anchor);
}

QVector<QAction*> MsgPithListDetailSplit::actions() const
{
    return d->actions->actions();
}

void MsgPithListDetailSplit::addToolButtons(QLayout* layout) const
{
    d->actions->addToolButtons(layout);
}

MsgPithsUniList* MsgPithListDetailSplit::list() const
{
    return d->list;
}

MsgPithDetailWidget* MsgPithListDetailSplit::detail() const
{
    return d->detail;
}

MsgPithListActions* MsgPithListDetailSplit::listActions() const
{
    return d->actions;
}

} // namespace Sk
