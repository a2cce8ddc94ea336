#pragma once

#include <QtCore/QtGlobal>

namespace Dread {
// A view of UTF-8 bytes inside a Dread buffer; no terminating zero.
struct VString {
    const char* data = nullptr;
    qint32 length = 0;
};
}
