#pragma once

#include "gallery-common/GalleryShell.h"

class SkTestWorld;

// Pages run on the Slack test world: the manager on a temporary data
// directory, the session seam on the fake Slack. A page that shows a
// workspace adds it (SkTestWorld::addWorld).
using GalleryPage = GalleryPageOf<SkTestWorld>;
