/*
 * Shows a message box modally and, when the test seam is active, first queues a click on the
 * button whose text matches the next scripted answer.
 */
#include "core/gui/MoxStartupBox.h"

#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>

QString MoxStartupBox::testSeamValue(const char* name)
{
    if (!qEnvironmentVariableIsSet(name) || QGuiApplication::platformName() != QLatin1String("offscreen"))
        return QString();
    return qEnvironmentVariable(name);
}

int MoxStartupBox::exec(QMessageBox& box)
{
    // Static, so the variable is read once, on the first call, and successive boxes use up the
    // answers in order; an answer that matches no button is used up too, and that box waits for
    // the user.
    static QStringList answers =
        testSeamValue("MOXTREL_TEST_DIALOG_ANSWERS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!answers.isEmpty()) {
        const QString want = answers.takeFirst().trimmed();
        const QList<QAbstractButton*> buttons = box.buttons();
        for (QAbstractButton* b : buttons) {
            if (b->text().remove(QLatin1Char('&')) == want) {
                QTimer::singleShot(0, b, &QAbstractButton::click);
                break;
            }
        }
    }
    return box.exec();
}
