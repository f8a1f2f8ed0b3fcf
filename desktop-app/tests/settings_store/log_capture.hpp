#pragma once

// The shared log capture (from trace up), as these tests name it.

#include "platform/testing/log_capture.hpp"
