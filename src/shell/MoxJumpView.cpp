#include "shell/MoxJumpView.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

MoxJumpManager* MoxJump::g_moxJumpManager = nullptr;

namespace {
IMoxJumpProvider* providerOf(QObject* o)
{
    return o ? static_cast<IMoxJumpProvider*>(o->qt_metacast(IMoxJumpProvider_iid)) : nullptr;
}
}

IMoxJumpProvider::~IMoxJumpProvider() = default;

MoxJumpMatcher::MoxJumpMatcher(const MoxJump::MatcherCtorParams& params)
    : QObject(params.parent), context(params.context), style(params.style)
{
}

MoxJumpMatcher::~MoxJumpMatcher() = default;

MoxJumpManager::MoxJumpManager(QObject* parent) : QObject(parent)
{
}

MoxJumpManager::~MoxJumpManager() = default;

void MoxJumpManager::addJumpProvider(QObject* provider)
{
    IMoxJumpProvider* p = providerOf(provider);
    if (!p)
        return;
    providers.append(p);
    emit providerAdded(p);
}

void MoxJumpManager::removeJumpProvider(QObject* provider)
{
    IMoxJumpProvider* p = providerOf(provider);
    if (!p)
        return;
    providers.removeOne(p);
    emit providerRemoved(p);
}

MoxBuiltinJumpProvider::MoxBuiltinJumpProvider(QObject* parent) : QObject(parent)
{
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->addJumpProvider(this);
}

MoxBuiltinJumpProvider::~MoxBuiltinJumpProvider()
{
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->removeJumpProvider(this);
}

MoxJumpMatcher* MoxBuiltinJumpProvider::createJumpMatcher(const MoxJump::MatcherCtorParams&)
{
    // The built-in rows come with the quick-switcher popup.
    return nullptr;
}

MoxJumpView::MoxJumpView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    inputEdit = new QLineEdit(this);
    layout->addWidget(inputEdit);
    layout->addStretch(1);
    setFocusProxy(inputEdit);
}

MoxJumpView::~MoxJumpView() = default;

void MoxJumpView::setFocusAndSelectAllInputText()
{
    inputEdit->setFocus(Qt::PopupFocusReason);
    inputEdit->selectAll();
}

void MoxJumpView::getNewResultsWithCurrentInput()
{
    // No matchers yet: there are no results to fetch.
}

void MoxJumpView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit dismissed();
        return;
    }
    QWidget::keyPressEvent(event);
}
