#pragma once

#include "LoopbackSlack.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

// A Slack world in a small JSON form, read into the workspaces that
// LoopbackSlack serves: the one description that the test world and a
// stand-alone fake read.
//
//   {"workspaces":[{
//     "token":"xoxc-one", "domain":"acme",
//     "team":{"id":"T1","name":"Acme","icon":"%ORIGIN%/images/t1.png"},
//     "self":"U1",
//     "users":[{"id":"U1","name":"ada","display_name":"Ada","real_name":"Ada L",
//               "avatar_hash":"a1","status_emoji":":gear:","flags":["owner"]}],
//     "channels":[
//       {"id":"C1","type":"channel","name":"general","general":true,"private":false,
//        "muted":false,"member_count":12,"pin_count":2,
//        "last_read":"1700000001.000100","mentions":1,
//        "history":[{"ts":"1700000001.000100","user":"U2","text":"hi",
//                    "replies":[{"ts":"1700000002.000100","user":"U1","text":"yo"}]}]},
//       {"id":"D1","type":"direct","user":"U2"},
//       {"id":"G1","type":"group","name":"mpdm-ada--bob-1","members":["U1","U2"]}],
//     "emoji":{"party":"%ORIGIN%/images/party.png"},
//     "files":[{"id":"F1","user":"U1","name":"a.png","title":"A","mode":"hosted",
//               "timestamp":1700000000,"size":2048,"thumb_64":"%ORIGIN%/images/a64.png",
//               "url_private":"%ORIGIN%/files/a.png"}],
//     "subscriptions":[{"channel":"C1","thread":"1700000001.000100"}]}]}
//
// A message's other members ("attachments", "blocks", "reactions",
// "bot_id", ...) are served with it as they are. A conversation's "filler":
// {"count":300,"users":["U2","U3"],"texts":["Note %1"]} puts that many
// messages before its "history", the users and texts taking turns ("%1":
// the message's number from 1).
// Files are the service's own records, served as they stand.
// User flags: "owner", "admin", "bot", "guest"; a user's "team" (the
// workspace's by default) puts it in another team. A conversation's
// "members" are what its member listing answers. A conversation is read up to
// "last_read" (by default its newest message) with "mentions" mentions (0).
// A message without "ts" gets
// the next of 1700000000.000001, 1700000000.000002, ... in reading order.
namespace SkWorldDesc {

struct Space {
    LoopbackSlack::Workspace fake;
    QByteArray team;
    QString domain;
};

// False with `error` set when the text is no description. A
// `historyCount` of 0 or more makes each conversation with a filler hold
// that many messages in all (its filler shortened or lengthened).
bool read(const QByteArray& json, QVector<Space>* out, QString* error = nullptr, int historyCount = -1);

} // namespace SkWorldDesc
