#include "slack/session/SkSchema.h"

namespace Sk {

// Write-ahead log so the GUI-side readers read while the worker writes;
// synchronous writes off because the file does not outlive the run.
const char slackSchema[] = R"SQL(
PRAGMA synchronous=OFF;
PRAGMA journal_mode=WAL;
PRAGMA encoding="UTF-8";

create table team (
  id integer primary key not null,
  name text not null,
  icon_url text not null,
  icon_is_default bool not null
);

create table channel (
  id integer primary key not null,
  type int not null
);

create table channel_normal (
  id integer primary key not null,
  name text not null,
  topic_text text not null,
  topic_user_id int not null,
  topic_timestamp int not null,
  is_private bool not null,
  is_archived bool not null,
  is_deleted bool not null,
  is_shared bool not null,
  is_general bool not null,
  hash_sum int not null
);

create unique index channel_normal_not_archived_not_deleted_idx
  on channel_normal (name, id) where is_archived = 0 and is_deleted = 0;

create table channel_direct (
  id integer primary key not null,
  user_id int not null,
  is_open bool not null
);

create table channel_multi (
  id integer primary key not null,
  is_open bool not null
);

create table joined_channel (
  id integer primary key not null
);

create table member (
  channel_id int not null,
  user_id int not null,
  primary key (channel_id, user_id)
);

create table user (
  id integer primary key not null,
  updated int not null,
  team_id integer not null,
  name text not null,
  display_name text not null,
  real_name text not null,
  avatar_hash text not null,
  status_text text not null,
  status_emoji text not null,
  flags int not null
);

create table bot (
  id integer primary key not null,
  app_id int not null
);

create table proxy_bot_user (
  user_id int not null,
  bot_id int not null,
  primary key (user_id, bot_id)
);

create table app (
  id integer primary key not null,
  name text not null
);

create table message (
  channel_id int not null,
  ts int not null,
  thread_ts int not null,
  user_id int not null,
  listed_in_channel int not null,
  content text not null,
  edited_user_id int not null,
  edited_ts int not null,
  subtype_tag int not null,
  flags int not null,
  files text,
  attachments text,
  reactions text,
  extra text,
  primary key (channel_id, ts)
);

create unique index message_thread_ts_idx
  on message (channel_id, thread_ts, ts) where thread_ts != 0;

create table thread_info (
  channel_id int not null,
  ts int not null,
  user_id int not null,
  reply_count int not null,
  latest_reply_ts int not null,
  subscribed bool not null,
  hash_sum int not null,
  primary key (channel_id, ts)
);

create index thread_info_ts_idx on thread_info (subscribed desc, ts asc);

create table thread_reply_user (
  channel_id int not null,
  thread_ts int not null,
  user_id int not null,
  primary key (channel_id, thread_ts, user_id)
);

create table custom_emoji (
  name text primary key not null,
  alias_first text not null,
  alias_end text not null,
  url text not null
);

create table deleted_message (
  channel_id int not null,
  ts int not null,
  primary key (channel_id, ts)
);
)SQL";

} // namespace Sk
