/*
 * Keeps a list of widgets that show conversations and works out which are in the foreground: those
 * that are, or lie inside, the current tab of the active chat window. Registrations, removals,
 * focus changes and application state changes all start one short timer, which emits
 * refreshTriggered when it fires. makeFgChans stores nothing and computes its answer anew at each
 * call. The class also opens SkDiaglopWidget windows over a chat window.
 */
#include "slack/ui/SkFgManager.h"

#include "shell/MoxChatWindow.h"
#include "slack/ui/SkDiaglopWidget.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QTimerEvent>
#include <QtWidgets/QApplication>

Sk::FgManager* Sk::g_fgManager = nullptr;

using Sk::FgManager;

FgManager::FgManager(QObject* parent) : FgManagerBase(parent)
{
    g_fgManager = this;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &FgManager::applicationStateChanged);
    connect(qApp, &QApplication::focusChanged, this, &FgManager::applicationStateChanged);
}

FgManager::~FgManager()
{
    disconnect(qApp, nullptr, this, nullptr);
    m_timer.stop();
    if (g_fgManager == this)
        g_fgManager = nullptr;
}

// A running timer is not restarted, so the refresh follows the first change of a burst by about 10
// ms and later ones cannot delay it.
void FgManager::startRefresh()
{
    // Bursts of focus changes give one refresh.
    if (!m_timer.isActive())
        m_timer.start(10, this);
}

void FgManager::applicationStateChanged()
{
    startRefresh();
}

void FgManager::addCandidateWidget(QWidget* widget, SkWorld world, Sk::HistKey key)
{
    // Keeps one entry per widget: adding a widget again replaces its world and key.
    removeCandidateWidget(widget);
    m_candidates.append({widget, world, key});
    startRefresh();
}

// The list holds plain pointers that makeFgChans follows, so a widget must be removed before it is
// destroyed.
void FgManager::removeCandidateWidget(QWidget* widget)
{
    for (int i = 0; i < m_candidates.size(); ++i) {
        if (m_candidates[i].widget == widget) {
            // The last entry fills the gap, so the order of candidates is not kept.
            m_candidates[i] = m_candidates.last();
            m_candidates.removeLast();
            startRefresh();
            return;
        }
    }
}

Sk::FgChans FgManager::makeFgChans() const
{
    FgChans out;
    auto* window = qobject_cast<MoxChatWindow*>(QApplication::activeWindow());
    QWidget* tab = window ? window->tabbedWidgetAt(window->currentTabIndex()) : nullptr;
    if (!tab)
        return out;
    for (const SkFgImpl::Candidate& c : m_candidates) {
        if (c.widget != tab && !tab->isAncestorOf(c.widget))
            continue;
        const FgChan pair{c.world, c.key};
        // Two logs of one conversation in the same tab give a single entry.
        if (std::find(out.begin(), out.end(), pair) == out.end())
            out.append(pair);
    }
    return out;
}

void FgManager::openDiaglop(SkWorld world, const QByteArray& diaglopId, const Sk::Diaglop& diaglop)
{
    QWidget* parent = qobject_cast<MoxChatWindow*>(QApplication::activeWindow());
    if (!parent) {
        // When the active window is not a chat window, the first chat window serves as parent;
        // with none at all, nothing opens.
        const QVector<MoxChatWindow*> windows = MoxChatWindow::chatWindows();
        parent = windows.isEmpty() ? nullptr : windows.first();
    }
    if (!parent)
        return;
    auto* w = new SkDiaglopWidget(parent);
    w->setWorld(world);
    w->setDiaglopId(diaglopId);
    w->setDiaglop(diaglop);
    connect(w, &SkDiaglopWidget::finished, w, &QWidget::close);
    w->setWindowTitle(diaglop.title());
    WindowUtils::openWidgetAsSubWindow(w);
}

void FgManager::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != m_timer.timerId()) {
        FgManagerBase::timerEvent(e);
        return;
    }
    // A QBasicTimer repeats until stopped. Stopping it before the signal lets a receiver's own
    // changes start the next refresh.
    m_timer.stop();
    emit refreshTriggered();
}
