/*
 * Ties the shared gallery page template to the Discord test environment.
 */
#pragma once

#include "gallery-common/GalleryShell.h"

class DisTestEnv;

using GalleryPage = GalleryPageOf<DisTestEnv>;
