#pragma once

#include <QtCore/QString>

// `unit` repeated and cut to exactly `length` units: the floods of the markup
// benchmarks.
inline QString benchRepeatTo(const QString& unit, int length)
{
    QString s;
    s.reserve(length + unit.size());
    while (s.size() < length)
        s += unit;
    s.truncate(length);
    return s;
}
