#pragma once

#include <QtCore/QtGlobal>

namespace Dread {
// A view of UTF-8 bytes inside a Dread buffer; no terminating zero.
struct VString {
    const char* data = nullptr;
    qint32 length = 0;
};

// Binds the view to a statement parameter without copying: the buffer must
// outlive the next reset or finalize. A template so this header needs no
// database include; `Stmt` is a MoxStmt.
template <class Stmt>
inline void bind(Stmt& stmt, int index, const VString& value)
{
    stmt.bindUtf8_noCopy(index, value.data, value.length);
}
}
