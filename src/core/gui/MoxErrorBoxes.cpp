/*
 * Gives two error hooks of the core a message box each, so the core itself needs no widgets. Until
 * install has run, these boxes are not connected to anything.
 */
#include "core/gui/MoxErrorBoxes.h"

#include "core/gui/MoxStartupBox.h"
#include "core/MoxEvLog.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

namespace {

// A QMessageBox needs a QApplication. With a plain QCoreApplication, or with no application
// object, the cast gives null and both displays return without showing anything.
bool haveWidgets()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void showDatabaseError(const QString& message)
{
    if (!haveWidgets())
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Moxtrel database error"),
        QStringLiteral("Moxtrel database error:\n\n") + message, QMessageBox::Ok);
    MoxStartupBox::exec(box);
}

void showEvLogOpenFailure(const QString& fileName)
{
    if (!haveWidgets())
        return;
    QMessageBox box(QMessageBox::Critical, QObject::tr("Critical Error"),
        QObject::tr("Event log file could not be opened"), QMessageBox::Close);
    box.setInformativeText(QObject::tr("Moxtrel cannot operate without an event log file and will close."));
    box.setDetailedText(QObject::tr("Attempted to open event log file at:\n\n%1").arg(fileName));
    box.exec();
}

}

void MoxErrorBoxes::install()
{
    MoxSql::setFatalErrorDisplay(&showDatabaseError);
    MoxEvLogger::setOpenFailureDisplay(&showEvLogOpenFailure);
}
