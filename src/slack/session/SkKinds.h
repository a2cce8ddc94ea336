#pragma once

// Small stored kinds shared by the database writer and the change bundles.

#include <QtCore/QtGlobal>

namespace Sk {

// The `type` column of a channel; 0 reads as "none" (unknown or invalid).
enum class ChanType : quint8 { Normal = 1, Direct = 2, Multi = 3 };
typedef quint8 MaybeChanType;

// A user's presence: 0 unknown, 1 active, 2 away.
typedef quint8 MaybePresType;

// The stored form of a message's "subtype"; 0 is a plain message.
typedef quint8 MsgSubtypeTag;

namespace UserFlags {
enum Type : quint32 {
    None = 0,
    Bot = 1,
    UltraRestricted = 2,
    Admin = 4,
    Owner = 8,
    Deleted = 16,
    TeamFromEnterpriseId = 32,
};
}

} // namespace Sk
