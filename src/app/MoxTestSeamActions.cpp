#include "app/MoxTestSeamPriv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkMsgLogJig.h"
#include "slack/ui/SkSelPick.h"
#include "slack/ui/SkSelPick_p.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTreeView>

// What the control commands do, through the real widgets as a user would.

namespace MoxTestSeam {

namespace {

void sendKey(QWidget* target, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace

QString typeText(const QString& text)
{
    DisChannelView* view = shownChannelView();
    SkChanWidget* slack = shownSlackTab();
    QWidget* input = view ? static_cast<QWidget*>(view->priv()->input)
        : slack           ? static_cast<QWidget*>(slack->chatInput())
                          : nullptr;
    if (!input)
        return errorLine(QStringLiteral("no channel input shown"));
    return typeInto(input, text);
}

QString typeInto(QWidget* input, const QString& text)
{
    input->activateWindow();
    input->setFocus(Qt::OtherFocusReason);
    auto* edit = qobject_cast<QPlainTextEdit*>(input);
    const QVector<uint> points = text.toUcs4();
    for (uint cp : points) {
        const QString one = QString::fromUcs4(&cp, 1);
        int key = 0;
        if (cp < 0x80)
            key = int(QChar(cp).toUpper().unicode());
        const int before = edit ? edit->document()->characterCount() : 0;
        sendKey(input, key, one);
        // Text controls take no key event whose text starts with a
        // surrogate (emoji beyond the first plane): commit those as an
        // input method does.
        if (edit && edit->document()->characterCount() == before) {
            QInputMethodEvent commit;
            commit.setCommitString(one);
            QCoreApplication::sendEvent(input, &commit);
        }
    }
    return QStringLiteral("ok");
}

QString pressKey(const QString& name)
{
    int key;
    QString text;
    if (name == QLatin1String("Return")) {
        key = Qt::Key_Return;
        text = QStringLiteral("\r");
    } else if (name == QLatin1String("Escape")) {
        key = Qt::Key_Escape;
        text = QString(QChar(0x1b));
    } else if (name == QLatin1String("Up")) {
        key = Qt::Key_Up;
    } else {
        return errorLine(QStringLiteral("unknown key"));
    }
    QWidget* target = QApplication::focusWidget();
    if (!target) {
        if (MoxChatWindow* w = MoxGo::mostViableWindow())
            target = w->focusWidget();
    }
    if (!target)
        return errorLine(QStringLiteral("no focused widget"));
    sendKey(target, key, text);
    return QStringLiteral("ok");
}

QString react(const QString& args)
{
    const int space = args.indexOf(QLatin1Char(' '));
    if (space <= 0)
        return errorLine(QStringLiteral("usage: react <message id> <emoji>"));
    const FlakeId message = FlakeId::fromString(args.left(space));
    const QString emoji = args.mid(space + 1).trimmed();
    DisChannelView* view = shownChannelView();
    const FlakeId own = g_disManager ? g_disManager->activeUserId() : FlakeId();
    if (message.isNull() || emoji.isEmpty())
        return errorLine(QStringLiteral("bad message id or emoji"));
    if (!view || view->channelId().isNull() || own.isNull() || !g_disClient)
        return errorLine(QStringLiteral("no channel shown"));
    // A custom emoji is "name:id"; anything else is the emoji's own text.
    FlakeId emojiId;
    QString name = emoji;
    const int colon = emoji.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        const FlakeId id = FlakeId::fromString(emoji.mid(colon + 1));
        if (!id.isNull()) {
            emojiId = id;
            name = emoji.left(colon);
        }
    }
    g_disClient->addDiscordEmojiReactionAsUser(view->channelId(), message, own, emojiId, name);
    return QStringLiteral("ok");
}

namespace {

// The enabled menu-bar action of the front chat window with this shortcut, as
// the window would trigger it on the key press.
QAction* menuActionWithShortcut(const QList<QAction*>& actions, const QKeySequence& keys)
{
    for (QAction* a : actions) {
        if (a->isEnabled() && a->shortcut() == keys)
            return a;
        if (a->menu() && a->isEnabled()) {
            if (QAction* inner = menuActionWithShortcut(a->menu()->actions(), keys))
                return inner;
        }
    }
    return nullptr;
}

} // namespace

QString triggerShortcut(const QString& text)
{
    const QKeySequence keys(text, QKeySequence::PortableText);
    MoxChatWindow* window = MoxGo::mostViableWindow();
    if (keys.isEmpty() || !window)
        return errorLine(QStringLiteral("no key sequence or no chat window"));
    QAction* action = menuActionWithShortcut(window->menuBar()->actions(), keys);
    if (!action)
        return errorLine(QStringLiteral("no menu entry with that shortcut"));
    action->trigger();
    return QStringLiteral("ok");
}

// ---- Slack widgets ----

namespace {

// Presses and releases the left button at `pos` of `target`.
void clickAt(QWidget* target, const QPoint& pos)
{
    const QPoint global = target->mapToGlobal(pos);
    QMouseEvent move(QEvent::MouseMove, pos, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace

// "<ts> <block id> <action id>": a Block Kit element of a message shown in
// the Slack tab, clicked where it is painted.
QString clickBlock(const QString& args, int retries)
{
    using namespace SkMsgLogImpl;
    const QStringList parts = args.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    SkChanWidget* tab = shownSlackTab();
    if (parts.size() != 3 || !tab)
        return errorLine(QStringLiteral("usage: click-block <ts> <block id> <action id>, with a Slack tab shown"));
    SkMsgLog* log = tab->messageLog();
    const SkTs ts = SkTs::parse(parts.at(0));
    for (const QSharedPointer<Jig>& j : log->priv()->entries) {
        if (j->kind != Jig::KindMsg || static_cast<const Msg*>(j.data())->key != MsgKey(ts.value()))
            continue;
        const auto* m = static_cast<const Msg*>(j.data());
        const QRect r = m->view.rectOfBupWag(Sk::BupWagPath{parts.at(1).toUtf8(), parts.at(2).toUtf8()});
        if (r.isEmpty())
            return errorLine(QStringLiteral("no such element in the message"));
        const QPoint at = m->rect.topLeft() + makeMsgSubRects(m)[1].topLeft() + r.center();
        const QRect shown = log->viewportRect().adjusted(0, 8, 0, -8);
        if (!shown.contains(at)) {
            // Scrolled into view first, as a user would.
            if (retries <= 0)
                return errorLine(QStringLiteral("the element does not come into view"));
            log->scrollByPixels(shown.center().y() - at.y());
            layoutEntries(log);
            return clickBlock(args, retries - 1);
        }
        clickAt(log->viewport(), at);
        return QStringLiteral("ok");
    }
    return errorLine(QStringLiteral("the message is not in the log"));
}

namespace {

// The first shown sidebar row of `kind` (as the dump names kinds) named `name`.
int findShownRow(MoxSbarView* view, uint32_t parent, const QString& kind, const QString& name)
{
    MoxSbar::ViewPriv* d = view->priv();
    for (int c = view->firstChild(parent); c >= 0; c = view->nextSibling(uint32_t(c))) {
        const MoxSbar::Info* info = d->info(uint32_t(c));
        const char* k = info ? kindName(info->kind) : nullptr;
        if (k && kind == QLatin1String(k)) {
            const MoxSbar::Vis_Base* vis = d->visData.value(uint32_t(c));
            if (vis && rowText(*info, vis).name == name)
                return c;
        }
        const int inner = findShownRow(view, uint32_t(c), kind, name);
        if (inner >= 0)
            return inner;
    }
    return -1;
}

} // namespace

// "<kind> <name>": a shown sidebar row clicked where it is painted.
QString clickSidebarRow(const QString& args)
{
    const int space = args.indexOf(QLatin1Char(' '));
    MoxChatWindow* window = MoxGo::mostViableWindow();
    auto* view = window ? qobject_cast<MoxSbarView*>(window->sidebar()) : nullptr;
    if (space <= 0 || !view)
        return errorLine(QStringLiteral("usage: sidebar-click <kind> <name>, with a sidebar shown"));
    const int item = findShownRow(view, view->rootItem(), args.left(space), args.mid(space + 1));
    if (item < 0)
        return errorLine(QStringLiteral("no shown row of that kind and name"));
    view->ensureItemVisibleWithMinimumScrolling(uint32_t(item));
    const QRect r = view->rectForItem(uint32_t(item));
    clickAt(view->viewport(), QPoint(r.left() + qMin(r.width() / 2, 40), r.center().y()));
    return QStringLiteral("ok");
}

// "<ts>": the Slack tab's log scrolled so that message's top is at the top
// of the view (as far as the log goes).
QString showMessage(const QString& args)
{
    using namespace SkMsgLogImpl;
    SkChanWidget* tab = shownSlackTab();
    if (!tab)
        return errorLine(QStringLiteral("no Slack tab shown"));
    SkMsgLog* log = tab->messageLog();
    const MsgKey key = MsgKey(SkTs::parse(args.trimmed()).value());
    for (int tries = 0; tries < 40; ++tries) {
        const Jig* found = nullptr;
        MsgKey first = 0;
        for (const QSharedPointer<Jig>& j : log->priv()->entries) {
            if (j->kind != Jig::KindMsg)
                continue;
            const MsgKey k = static_cast<const Msg*>(j.data())->key;
            first = first ? first : k;
            if (k == key)
                found = j.data();
        }
        if (found && found->rect.top() == 0)
            return QStringLiteral("ok");
        // A page at a time toward it while it is not laid out.
        const int page = log->viewportRect().height();
        log->scrollByPixels(found ? -found->rect.top() : key < first ? page : -page);
        layoutEntries(log);
    }
    return QStringLiteral("ok");
}

namespace {

// The shown windows other than the chat windows.
QVector<QWidget*> shownOtherWindows()
{
    QVector<QWidget*> out;
    for (QWidget* w : shownTopLevels()) {
        if (!qobject_cast<MoxChatWindow*>(w))
            out.append(w);
    }
    return out;
}

QString plainLabel(QString text)
{
    text.remove(QLatin1Char('&'));
    text = text.trimmed();
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QLatin1Char('*')))
        text.chop(1);
    return text.trimmed();
}

// The first widget of type T in a layout item, its own or a child.
template <typename T>
T* firstIn(QLayoutItem* item)
{
    if (!item)
        return nullptr;
    if (QWidget* w = item->widget()) {
        if (auto* t = qobject_cast<T*>(w))
            return t;
        return w->findChild<T*>();
    }
    if (QLayout* l = item->layout()) {
        for (int i = 0; i < l->count(); ++i) {
            if (T* t = firstIn<T>(l->itemAt(i)))
                return t;
        }
    }
    return nullptr;
}

// The field of the form row labelled `label` in a shown window other than
// the chat windows.
QLayoutItem* formField(const QString& label)
{
    for (QWidget* w : shownOtherWindows()) {
        for (QFormLayout* form : w->findChildren<QFormLayout*>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                QLayoutItem* l = form->itemAt(row, QFormLayout::LabelRole);
                auto* text = l ? qobject_cast<QLabel*>(l->widget()) : nullptr;
                if (text && plainLabel(text->text()) == label)
                    return form->itemAt(row, QFormLayout::FieldRole);
            }
        }
    }
    return nullptr;
}

} // namespace

// "<label>=<text>": typed into the line or text field of that form row.
QString typeInField(const QString& args)
{
    const int eq = args.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return errorLine(QStringLiteral("usage: field <row label>=<text>"));
    QLayoutItem* field = formField(args.left(eq).trimmed());
    QWidget* editor = firstIn<QLineEdit>(field);
    if (!editor)
        editor = firstIn<QPlainTextEdit>(field);
    if (!editor)
        return errorLine(QStringLiteral("no text field in that form row"));
    return typeInto(editor, args.mid(eq + 1));
}

// A button of a shown window other than the chat windows, by its text or
// by the label of the form row it sits in.
QString pressButton(const QString& name)
{
    for (QWidget* w : shownOtherWindows()) {
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->isEnabled() && plainLabel(b->text()) == name) {
                b->click();
                return QStringLiteral("ok");
            }
        }
    }
    if (QAbstractButton* b = firstIn<QAbstractButton>(formField(name))) {
        b->click();
        return QStringLiteral("ok");
    }
    return errorLine(QStringLiteral("no enabled button of that name"));
}

QString setDiscordAccount(const QString& how)
{
    const QVector<DisStoredAccount*> accounts = g_disManager ? g_disManager->accounts() : QVector<DisStoredAccount*>();
    if (accounts.isEmpty())
        return errorLine(QStringLiteral("no Discord account"));
    if (how == QLatin1String("offline"))
        g_disManager->disconnectAccount(accounts.first());
    else if (how == QLatin1String("online"))
        g_disManager->connectWithAccount(accounts.first());
    else
        return errorLine(QStringLiteral("offline or online"));
    return QStringLiteral("ok");
}

// The select picker open in any shown window, a popup included.
Sk::SelPickerWidget* openPicker()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto* p = qobject_cast<Sk::SelPickerWidget*>(top))
            return p;
        for (Sk::SelPickerWidget* p : top->findChildren<Sk::SelPickerWidget*>()) {
            if (p->isVisible())
                return p;
        }
    }
    return nullptr;
}

// A row of the open picker with this text, made current and activated as
// the Return key does.
QString pickRow(const QString& text)
{
    Sk::SelPickerWidget* picker = openPicker();
    if (!picker)
        return errorLine(QStringLiteral("no select picker open"));
    QTreeView* tree = picker->priv()->tree;
    QAbstractItemModel* model = tree->model();
    QModelIndexList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex top = model->index(r, 0);
        rows << top;
        for (int c = 0; c < model->rowCount(top); ++c)
            rows << model->index(c, 0, top);
    }
    for (const QModelIndex& index : qAsConst(rows)) {
        if (index.data(Qt::DisplayRole).toString() == text) {
            tree->setCurrentIndex(index);
            tree->setFocus(Qt::OtherFocusReason);
            sendKey(tree, Qt::Key_Return, QStringLiteral("\r"));
            return QStringLiteral("ok");
        }
    }
    return errorLine(QStringLiteral("no row with that text"));
}

} // namespace MoxTestSeam
