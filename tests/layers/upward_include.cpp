// Part of the input layer that reaches up to the driver: must not build.
#include "driver/driver.h"
