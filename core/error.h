// Error and Result live in the lowest layer (text/error.h), so that the link,
// the simulator and every layer above them report failures alike.
#pragma once

#include "text/error.h"
