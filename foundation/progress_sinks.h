// The client's progress interfaces for background transfers and conversions
// (IVTSPFileProgressNotification: byte progress of move, copy, download and
// upload; IVTSPFileProgressNotification2: percent progress of a DSS-to-WAV
// conversion), as generated from the component's interface definitions.
#pragma once

#include "server/interfaces/vtadsp.h"
