/*
 * Opens Qt's file dialogs for one or several files, or calls the stored replacement when one is
 * set.
 */
#include "discord/ui/DisFileChooser.h"

#include <QtWidgets/QFileDialog>

namespace {

DisFileChooser::Chooser& testChooser()
{
    static DisFileChooser::Chooser chooser;
    return chooser;
}

} // namespace

QStringList DisFileChooser::choose(QWidget* parent, const Request& request)
{
    if (testChooser())
        return testChooser()(parent, request);
    if (request.multiple)
        return QFileDialog::getOpenFileNames(parent, request.caption, QString(), request.filter);
    const QString one = QFileDialog::getOpenFileName(parent, request.caption, QString(), request.filter);
    // A cancelled dialog gives an empty name, which becomes an empty list, not a list with one
    // empty path.
    return one.isEmpty() ? QStringList() : QStringList{one};
}

void DisFileChooser::setChooserForTest(Chooser chooser)
{
    testChooser() = std::move(chooser);
}
