/*
 * Builds, shows and forgets the window of one voice call; the QPointer makes voiceLine() null once
 * the line is destroyed.
 */
#include "voice/ui/DisCall.h"

#include "voice/DisVoiceLine.h"

#include <QtCore/QCoreApplication>

DisCallWindow::DisCallWindow(DisVoiceLine* line, QWidget* parent) : MoxStyledWindow(parent), m_line(line)
{
    setWindowTitle(QCoreApplication::translate("Discord_Call", "Moxtrel Voice Chat"));
}

DisCallWindow::~DisCallWindow() = default;

DisVoiceLine* DisCallWindow::voiceLine() const
{
    return m_line;
}

void DisCall::createCallWindow(DisVoiceLine* line)
{
    auto* w = new DisCallWindow(line, nullptr);
    // Close deletes the window, so no owner is kept here.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
}
