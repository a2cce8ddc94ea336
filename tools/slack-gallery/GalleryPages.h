#pragma once

#include "gallery-common/GalleryShell.h"

class SkTestWorld;

// Pages run on the Slack test world: the manager on a temporary data
// directory, the session seam on the fake Slack. A page that shows a
// workspace adds it (SkTestWorld::addWorld).
using GalleryPage = GalleryPageOf<SkTestWorld>;

// The fixture's other users U2, U3 and U6 as letter avatars at `size`,
// handed to the observers that ask for that size.
void deliverFixtureAvatars(SkTestWorld* tw, int size);
