// Opens the desktop's speech / accessibility settings without waiting for them.
#pragma once

#include "bridge/result.h"

namespace hinto {

// Fails with the system's reason when no settings program can be started.
Status open_speech_settings();

}  // namespace hinto
