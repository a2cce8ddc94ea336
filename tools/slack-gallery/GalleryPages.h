#pragma once

#include "gallery-common/GalleryShell.h"

class SlackRig;

// Pages run on the fake Slack with the session's test seam pointed at it.
using GalleryPage = GalleryPageOf<SlackRig>;
