#pragma once

// Fills the hooks through which lower layers make objects of the view
// libraries above them, and clears them again.
namespace MoxViewHooks {
void install();
void remove();
}
