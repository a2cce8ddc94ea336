#pragma once

#include <QtCore/QString>

#include <initializer_list>

// The per-user data directory ("Moxtrel" under the user's data location).
// It holds message text and credentials, so it and everything the program
// writes in it are for the user alone. Stateless; callable from any thread.
namespace MoxDataPaths {
QString appDataPath();
// The same path, created with its parents when missing (itself owner-only).
QString appDataPathCreated();
// Takes group and other access away from the data directory and from every
// directory and file under it, as earlier versions left them readable; the
// web cache is left to the request pool, which tightens it when it opens it.
void makeExistingPrivate();
// "webcache" in the data directory: the request pool's disk cache.
QString webCachePath();
// The same for one file, or for a directory and everything under it.
void makePrivate(const QString& path);
// Moves a file that cannot be read out of the way, with the side files
// `path` + suffix that exist, to "<path>.unreadable-<date-time>" (a number is
// added when an earlier one has that name). The new name of `path`, or an
// empty string when it could not be moved.
QString moveUnreadableAside(const QString& path, std::initializer_list<const char*> sideSuffixes = {});
}
