/*
 * Gives the shared image data's virtual destructor its out-of-line definition.
 */
#include "core/SharedImage.h"

SharedImageData::~SharedImageData() = default;
