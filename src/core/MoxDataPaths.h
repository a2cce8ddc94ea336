#pragma once

#include <QtCore/QString>

// The per-user data directory ("Moxtrel" under the user's data location).
// Stateless; callable from any thread.
namespace MoxDataPaths {
QString appDataPath();
// The same path, created with its parents when missing.
QString appDataPathCreated();
}
