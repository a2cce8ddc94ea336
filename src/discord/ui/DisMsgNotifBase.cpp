#include "discord/ui/DisMsgNotifBase.h"
