/*
 * Defines Device's virtual destructor out of line, in one place.
 */
#include "framework/Device.h"

Device::~Device() = default;
