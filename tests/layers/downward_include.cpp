// Part of the input layer that uses the layers below it: must build.
#include "core/settings.h"
#include "input/text_reader.h"
#include "platform/host.h"
