#pragma once

// The transport of real frames on the platform the tool is built for.
#ifdef _WIN32
#include "device/WindowsHidTransport.h"
using CPlatformTransport = CWindowsHidTransport;
#else
#include "device/HidapiTransport.h"
using CPlatformTransport = CHidapiTransport;
#endif
