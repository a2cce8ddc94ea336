#pragma once

// The image globals the message views need that the test environment leaves
// out: web images, the tooltip window and a small emoji database.
void ensureGalleryImageServices();
