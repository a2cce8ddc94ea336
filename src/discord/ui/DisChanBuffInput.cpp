/*
 * Turns user input on the message log into selection, copying, menus and scrolling. A message
 * widget's action reaches msgAction, which selects or deselects through setHighlightFromUser; that
 * updates the shared highlight, then signals the change. The highlight decides which text
 * selectedPlainText returns and whether the copy action is enabled. Keys go to the scroll methods,
 * while wheel and middle-button events are taken from the view before it handles them.
 */
#include "discord/ui/DisChanBuffPriv.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisUtils.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/BuffMidScrollHandler.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisManager.h"
#include "toolkit/DuzDragDial.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>

// Only this path emits the signal, so code that calls setHighlightedMessage directly triggers no
// echo. The highlight is set first, so slots already read the new one.
void DisChanBuffPriv::setHighlightFromUser(const DisChanBuffHighlight& h)
{
    q->setHighlightedMessage(h);
    emit q->selectionChangedByInteraction(h.messageId);
}

void DisChanBuffPriv::execPendingMenu(FlakeId nonce, const QPoint& pos)
{
    std::unique_ptr<QMenu> menu(new QMenu);
    QAction* cancel = menu->addAction(DisChanBuff::tr("Cancel"));
    QAction* resend = menu->addAction(DisChanBuff::tr("Resend"));
    // While the message may still arrive, cancelling would hide it and a
    // second send would post it twice. The client checks again when
    // either is chosen: the send may have moved on meanwhile.
    const auto& map = g_disClient->pendingMessages();
    // A nonce no longer pending gives constEnd, and both entries are disabled. The iterator must
    // not be used once exec runs, since its event loop can change the map.
    const auto it = map.constFind(nonce);
    cancel->setEnabled(it != map.constEnd() && disPendingOffersCancel(*it));
    resend->setEnabled(it != map.constEnd() && disPendingOffersResend(*it));
    QObject::connect(cancel, &QAction::triggered, cancel, [nonce] { g_disClient->cancelPendingMessage(nonce); });
    // The log can be destroyed while the menu's event loop runs; the guarded pointer then turns
    // null and the warning simply has no parent.
    QPointer<DisChanBuff> buff(q);
    QObject::connect(resend, &QAction::triggered, resend, [nonce, buff] {
        QString problem;
        if (g_disClient->resendPendingMessage(nonce, &problem).isNull() && !problem.isEmpty())
            QMessageBox::warning(buff, DisChanBuff::tr("Resend"), problem);
    });
    menu->exec(pos);
}

void DisChanBuffPriv::copySelected()
{
    const QString text = q->selectedPlainText();
    // With nothing to copy, the clipboard keeps what it held.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}
DisChanBuffHighlight DisChanBuff::highlightedMessage() const
{
    return d->highlight;
}

void DisChanBuff::setHighlightedMessage(const DisChanBuffHighlight& h)
{
    const DisChanBuffHighlight old = d->highlight;
    if (h == old)
        return;
    for (const auto& g : d->groupList) {
        for (const auto& entry : g.second->contents) {
            DisBuffMsgContentWidget* w = entry.second;
            // When the same message only changes type, say from selected to edited, its text
            // selection survives; it is cleared only when the highlight leaves the message.
            if (entry.first.id == old.messageId && w->highlight() == old.type) {
                if (entry.first.id == h.messageId) {
                    w->setHighlight(h.type);
                } else {
                    w->setHighlight(NoHighlight);
                    w->clearTextSelection();
                }
            } else if (entry.first.id == h.messageId) {
                w->setHighlight(h.type);
            }
        }
    }
    // Groups filled later take their highlight from here, so a message not listed now still shows
    // it once scrolled in.
    d->highlight = h;
    d->copyAction->setEnabled(h.type == Selected);
}

void DisChanBuff::clearHighlightedMessage()
{
    setHighlightedMessage(DisChanBuffHighlight());
}

bool DisChanBuff::textSelectionEnabled() const
{
    return d->textSelection;
}

void DisChanBuff::setTextSelectionEnabled(bool enabled)
{
    if (enabled == d->textSelection)
        return;
    d->textSelection = enabled;
    for (const auto& g : d->groupList) {
        for (const auto& entry : g.second->contents) {
            if (entry.second->textSelectionEnabled() != enabled)
                entry.second->setTextSelectionEnabled(enabled);
        }
    }
}

QString DisChanBuff::selectedPlainText()
{
    const DisChanBuffHighlight h = d->highlight;
    if (h.type != Selected || h.messageId.isNull())
        return QString();
    // A message scrolled out of the view has no widget, so its whole text is fetched by id below.
    if (DisBuffMsgContentWidget* w = d->firstListedContent(h.messageId)) {
        const QString selected = w->selectedPlainText();
        if (!selected.isEmpty())
            return selected;
    }
    if (DisUtils::isMessageDeleted(h.messageId) && d->context.kind == 1) {
        const FlakeId own = g_disManager ? g_disManager->activeUserId() : FlakeId();
        if (!DisUtils::userCanSeeDeletedMessagesInGuildChannel(own, d->context.channelId))
            return QString();
    }
    return DisUtils::getCopyableText(h.messageId);
}

QAction* DisChanBuff::copyMessageTextAction() const
{
    return d->copyAction;
}

void DisChanBuff::msgAction(DisBuffMsgContentWidget* widget, DisBuffMsgAction action)
{
    if (!widget)
        return;
    // Copied before any signal goes out: a slot may cause a layout that refills or releases this
    // pooled widget, so it is not touched again.
    const DisBuffItem item = widget->buffItem();
    const FlakeId id = item.id;
    if (id.isNull())
        return;
    const DisChanBuffHighlight selected{Selected, id};
    switch (action.type) {
    case DisBuffMsgAction::TextSelected:
        // Selecting more text in the message already selected emits nothing.
        if (d->highlight != selected)
            d->setHighlightFromUser(selected);
        break;
    case DisBuffMsgAction::ContextMenu:
        // A right click never deselects, unlike a left press, so the menu acts on the highlighted
        // message.
        d->setHighlightFromUser(selected);
        if (item.kind == DisBuffItem::Pending) {
            d->execPendingMenu(id, action.pos);
        } else if (item.kind == DisBuffItem::Stored) {
            const FlakeId own = g_disManager ? g_disManager->activeUserId() : FlakeId();
            if (!own.isNull())
                DisContextMenus::popupChannelMessageContextMenu(this, own, d->channel, id, action.pos);
        }
        break;
    case DisBuffMsgAction::LeftPress:
        // Type and id must both match to deselect: pressing a message highlighted for another
        // reason selects it.
        d->setHighlightFromUser(d->highlight == selected ? DisChanBuffHighlight() : selected);
        break;
    default:
        break;
    }
}

void DisChanBuff::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_End:
        scrollEnd();
        break;
    case Qt::Key_PageDown:
        scrollPageDown();
        break;
    case Qt::Key_PageUp:
        scrollPageUp();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Only handled keys get here; others went to the base class and returned.
    event->accept();
}

bool DisChanBuff::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != d->view)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a quick pair as a double click, so without this case every
    // second fast middle click would be lost.
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
            d->midScroll->toggle();
            return true;
        }
        break;
    case QEvent::Wheel:
        d->dial->injectWheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
