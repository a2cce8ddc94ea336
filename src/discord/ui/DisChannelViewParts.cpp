#include "discord/ui/DisChannelViewParts.h"
