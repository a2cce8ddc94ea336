#pragma once

#include <QtCore/QString>

class QMessageBox;

// The modal boxes shown while the program starts (the lock file, a damaged
// file of saved accounts and the like), run so that the end-to-end test seam
// can answer them.
namespace MoxStartupBox {

// Shows `box` modally and returns its result. Test seam:
// MOXTREL_TEST_DIALOG_ANSWERS holds a comma-separated list of button texts;
// each box run here clicks the next one instead of waiting for the user.
int exec(QMessageBox& box);

// The value of an environment variable that drives the real program in
// tests. Honoured only when set and on the headless "offscreen" platform,
// where no user sees or answers the program; a desktop session always gets a
// null value. Needs the application object.
QString testSeamValue(const char* name);

}
