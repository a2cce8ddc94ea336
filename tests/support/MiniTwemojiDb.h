#pragma once

#include <initializer_list>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// A small twemoji.moxdb in the shipped schema, for tests of emoji lookup and
// images (toolkit and Discord views).
namespace MiniTwemojiDb {

struct Entry {
    int id;
    QString seq;
    QStringList names; // the first one is the main Slack name
    int version;
    bool brokenImage = false; // image bytes that are not an image
};

QString codepoints(std::initializer_list<uint> cps);

// Each entry's image is a 64-pixel PNG of its own colour. `unique` off allows
// broken files (duplicate sequences). Records a test failure on error.
void makeDb(const QString& path, const QVector<Entry>& entries, int userVersion = 3, bool unique = true);

}
